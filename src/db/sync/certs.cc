/*
 * Connects to the target over TCP and runs a TLS handshake on the socket, polling for whatever the
 * session waits on. It then returns the chain the session verified.
 */
#include "db/sync/certs.h"

#include <poll.h>

#include "grpc/socket.h"
#include "lib/openssl/tls.h"

namespace pellar::dbsync {

Result<std::string> FetchCerts(const std::string& target, const std::string& extra_roots_pem,
                               std::chrono::milliseconds timeout) {
  // One deadline covers both the connect and the whole handshake.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto address = grpc::SplitHostPort(target);
  if (!address) return Fail(address.error());
  auto context = openssl::TlsContext::VerifyingClient(extra_roots_pem);
  if (!context) return Fail(context.error());
  auto socket = grpc::ConnectTcp(address->first, address->second, deadline);
  if (!socket) return Fail(socket.error());
  auto session = openssl::TlsSession::Client(*context, socket->fd(), address->first);
  if (!session) return Fail(session.error());
  for (;;) {
    auto want = session->Handshake();
    if (!want) return Fail(want.error());
    if (*want == openssl::Want::kNothing) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{socket->fd(), static_cast<short>(*want == openssl::Want::kRead ? POLLIN : POLLOUT), 0};
    // A deadline already passed, or a poll that ends without the socket becoming ready, stops the
    // handshake as timed out.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0)
      return Fail("TLS handshake timed out");
  }
  return session->VerifiedChainPem();
}

}  // namespace pellar::dbsync
