/*
 * Puts the user's access token on every call passed to an inner connection, and retries once after
 * a token refresh when the call is refused as Unauthenticated. Token takes the token from the
 * token client and falls back on the last one while held. Invoke retries unary calls directly.
 * OpenStream wraps the stream in TokenStream, because a stream's refusal only shows at its first
 * receive. A mutex guards the last token and the hold flag.
 */
#include "db/sync/access_token.h"

namespace pellar::dbsync {
namespace {

using grpc::StatusCode;

// The one wording of a failed renewal, before a call or after its refusal.
std::unexpected<grpc::CallError> RefreshFailed(const Error& error) {
  return grpc::CallFailed(StatusCode::kUnauthenticated,
                          "could not refresh the access token: " + error.message());
}

// A stream that, refused as Unauthenticated before its first message, refreshes the token
// and opens the stream again once.
class TokenStream final : public grpc::ClientStream {
 public:
  // The request is copied into a message of its own type, so the stream can be opened again
  // without relying on the caller's request. The options are kept without the token, so a reopened
  // stream carries the new one.
  TokenStream(AccessTokenConnection& owner, std::shared_ptr<grpc::Connection> inner,
              const Context& context, std::string_view method,
              const google::protobuf::MessageLite& request, const grpc::CallOptions& options,
              std::string token, std::unique_ptr<grpc::ClientStream> stream)
      : owner_(owner),
        inner_(std::move(inner)),
        context_(context),
        method_(method),
        request_(request.New()),
        options_(options),
        token_(std::move(token)),
        stream_(std::move(stream)) {
    request_->CheckTypeAndMergeFrom(request);
  }

  grpc::CallResult<bool> Recv(google::protobuf::MessageLite& message) override {
    auto got = stream_->Recv(message);
    // A success, a refusal other than Unauthenticated, or any refusal after a message arrived or
    // after the one retry is returned unchanged; a true result records that a message came.
    if (got || got.error().code != StatusCode::kUnauthenticated || received_ || retried_) {
      if (got && *got) received_ = true;
      return got;
    }
    retried_ = true;
    // The refused token is passed so the client renews that one. The recursive Recv below then
    // runs with retried_ set and cannot reopen again.
    if (auto refreshed = owner_.Refresh(token_); !refreshed)
      return std::unexpected(refreshed.error());
    auto token = owner_.Token();
    if (!token) return std::unexpected(token.error());
    token_ = std::move(*token);
    auto reopened = inner_->OpenStream(context_, method_, *request_,
                                       AccessTokenConnection::WithToken(options_, token_));
    if (!reopened) return std::unexpected(reopened.error());
    stream_ = std::move(*reopened);
    return Recv(message);
  }
  void CloseSend() override { stream_->CloseSend(); }

 private:
  AccessTokenConnection& owner_;
  std::shared_ptr<grpc::Connection> inner_;
  Context context_;
  std::string method_;
  std::unique_ptr<google::protobuf::MessageLite> request_;
  grpc::CallOptions options_;
  std::string token_;  // the one the stream was opened with
  std::unique_ptr<grpc::ClientStream> stream_;
  bool received_ = false;
  bool retried_ = false;
};

}  // namespace

grpc::CallOptions AccessTokenConnection::WithToken(const grpc::CallOptions& options,
                                                   const std::string& token) {
  grpc::CallOptions with = options;
  with.metadata.emplace_back("authorization", "bearer " + token);
  return with;
}

// The token client is asked without the mutex held. A non-empty token is remembered as the last
// one, and an empty one is replaced by the remembered token only while held.
grpc::CallResult<std::string> AccessTokenConnection::Token() {
  auto fresh = tokens_.Fresh();
  if (!fresh) return RefreshFailed(fresh.error());
  std::string token = std::move(*fresh);
  thread::MutexLock lock(mutex_);
  if (!token.empty())
    last_token_ = token;
  else if (held_)
    token = last_token_;
  // Signed out: a call would carry "bearer " alone, which the server's HTTP/2 layer resets as a
  // malformed header, and the caller would take that for the change's own refusal.
  if (token.empty()) return grpc::CallFailed(StatusCode::kUnauthenticated, "nobody is signed in");
  return token;
}

void AccessTokenConnection::HoldToken(bool hold) {
  thread::MutexLock lock(mutex_);
  held_ = hold;
  if (!hold) last_token_.clear();
}

grpc::CallStatus AccessTokenConnection::Refresh(const std::string& refused) {
  if (Status refreshed = tokens_.Refresh(refused); !refreshed)
    return RefreshFailed(refreshed.error());
  return {};
}

// The refresh names the token that was refused, and the second call's result is returned whatever
// it is.
grpc::CallStatus AccessTokenConnection::Invoke(const Context& context, std::string_view method,
                                               const google::protobuf::MessageLite& request,
                                               google::protobuf::MessageLite& reply,
                                               const grpc::CallOptions& options) {
  const auto token = Token();
  if (!token) return std::unexpected(token.error());
  auto result = inner_->Invoke(context, method, request, reply, WithToken(options, *token));
  if (result || result.error().code != StatusCode::kUnauthenticated) return result;
  if (auto refreshed = Refresh(*token); !refreshed) return refreshed;
  const auto renewed = Token();
  if (!renewed) return std::unexpected(renewed.error());
  return inner_->Invoke(context, method, request, reply, WithToken(options, *renewed));
}

grpc::CallResult<std::unique_ptr<grpc::ClientStream>> AccessTokenConnection::OpenStream(
    const Context& context, std::string_view method, const google::protobuf::MessageLite& request,
    const grpc::CallOptions& options) {
  auto token = Token();
  if (!token) return std::unexpected(token.error());
  auto stream = inner_->OpenStream(context, method, request, WithToken(options, *token));
  // A failed open is returned with no retry; an Unauthenticated refusal is dealt with at the
  // stream's first Recv instead.
  if (!stream) return stream;
  return std::unique_ptr<grpc::ClientStream>(std::make_unique<TokenStream>(
      *this, inner_, context, method, request, options, std::move(*token), std::move(*stream)));
}

}  // namespace pellar::dbsync
