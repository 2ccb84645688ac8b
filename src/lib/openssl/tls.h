#pragma once
// TLS over a non-blocking socket, through OpenSSL. The contexts fix who is
// trusted and which application protocol is spoken (ALPN "h2"); a session is
// one TLS connection over a socket that the caller owns.

#include <openssl/ssl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace pellar::openssl {

// The error with the reasons OpenSSL queued for this thread; clears the queue.
Error LastError(std::string_view context);

class TlsContext {
 public:
  // A client context that trusts exactly the certificates in `roots_pem`
  // (one or more PEM blocks) and verifies the peer's name.
  static Result<TlsContext> Client(std::string_view roots_pem);
  // A client context that verifies the peer's chain against the system's trusted roots and
  // those in `extra_roots_pem`, and its name, and asks for no application protocol.
  static Result<TlsContext> VerifyingClient(std::string_view extra_roots_pem = {});
  // A server context with a certificate chain (leaf first) and its key.
  static Result<TlsContext> Server(std::string_view chain_pem, std::string_view key_pem);

  SSL_CTX* get() const { return ctx_.get(); }

 private:
  explicit TlsContext(SSL_CTX* ctx) : ctx_(ctx, SSL_CTX_free) {}
  std::shared_ptr<SSL_CTX> ctx_;
};

// What a non-blocking operation needs before it can go on.
enum class Want { kNothing, kRead, kWrite };

class TlsSession {
 public:
  // A client session over `fd` that checks the peer is `host` (a DNS name or
  // an IP address); a server session over an accepted `fd`.
  static Result<TlsSession> Client(const TlsContext& context, int fd, const std::string& host);
  static Result<TlsSession> Server(const TlsContext& context, int fd);

  // Advances the handshake; kNothing once it is complete.
  Result<Want> Handshake();
  // The ALPN protocol agreed in the handshake ("" when none).
  std::string_view Protocol() const;
  // The chain the handshake verified, leaf first, as PEM blocks; a certificate whose
  // signature equals one already written is written once.
  Result<std::string> VerifiedChainPem() const;

  struct Io {
    size_t bytes = 0;  // moved this call
    Want want = Want::kNothing;
    bool closed = false;  // the peer ended the TLS session
  };
  Result<Io> Read(char* buffer, size_t size);
  Result<Io> Write(const char* data, size_t size);

 private:
  explicit TlsSession(SSL* ssl) : ssl_(ssl, SSL_free) {}
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_;
};

}  // namespace pellar::openssl
