#pragma once
// The user's access token on every call of the cloud connection: "authorization: bearer
// <token>" on each unary call and stream, the token taken as the provider's Fresh gives it
// (renewed first when it is about to expire), and one retry after a token refresh when the
// service answers Unauthenticated.

#include <memory>
#include <string>

#include "grpc/connection.h"
#include "interfaces/token_client.h"
#include "lib/thread/mutex.h"

namespace pellar::dbsync {

class AccessTokenConnection final : public grpc::Connection {
 public:
  // Both must outlive this connection.
  AccessTokenConnection(std::shared_ptr<grpc::Connection> inner, interfaces::TokenClient& tokens)
      : inner_(std::move(inner)), tokens_(tokens) {}

  // A refusal with Unauthenticated refreshes the token once and repeats the call with it;
  // a failed refresh, before the call or after its refusal, ends the call as Unauthenticated
  // with the refresh's error.
  grpc::CallStatus Invoke(const Context& context, std::string_view method,
                          const google::protobuf::MessageLite& request,
                          google::protobuf::MessageLite& reply,
                          const grpc::CallOptions& options = {}) override;
  // The same for a stream, whose refusal comes with its first receive: a stream refused
  // with Unauthenticated before any message is opened again once after a refresh.
  grpc::CallResult<std::unique_ptr<grpc::ClientStream>> OpenStream(
      const Context& context, std::string_view method, const google::protobuf::MessageLite& request,
      const grpc::CallOptions& options = {}) override;

  // The call options with `token` added.
  static grpc::CallOptions WithToken(const grpc::CallOptions& options, const std::string& token);
  // Renews the token `refused` (TokenClient::Refresh); the error as the call's when it fails.
  grpc::CallStatus Refresh(const std::string& refused);
  // The token for a call made now (TokenClient::Fresh; the last one it gave while held and
  // empty), or the renewal's error as the call's; with no token at all the call is not made
  // and ends as Unauthenticated ("nobody is signed in").
  grpc::CallResult<std::string> Token();
  // While held, a call made once the token source has none (the user signing out) carries
  // the last token the source gave, so that what is left to send before a sign-out goes in
  // the user's name. Letting go forgets that token.
  void HoldToken(bool hold);

 private:
  std::shared_ptr<grpc::Connection> inner_;
  interfaces::TokenClient& tokens_;
  thread::Mutex mutex_;
  std::string last_token_ GUARDED_BY(mutex_);
  bool held_ GUARDED_BY(mutex_) = false;
};

}  // namespace pellar::dbsync
