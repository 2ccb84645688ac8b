#include "lib/openssl/tls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fakes/test_certificates.h"

namespace pellar::openssl {
namespace {

// A client and a server session over the two ends of a non-blocking socket pair.
class TlsPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds_), 0);
    const auto& certificates = fakes::SharedTestCertificates();
    auto client_context = TlsContext::Client(certificates.ca_pem);
    auto server_context = TlsContext::Server(certificates.server_pem, certificates.server_key_pem);
    ASSERT_TRUE(client_context && server_context);
    auto client = TlsSession::Client(*client_context, fds_[0], "localhost");
    auto server = TlsSession::Server(*server_context, fds_[1]);
    ASSERT_TRUE(client && server);
    client_.emplace(std::move(*client));
    server_.emplace(std::move(*server));
  }
  void TearDown() override {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }

  // Both ends in turn, on this thread, until both are through.
  void Handshake() {
    bool client_done = false, server_done = false;
    for (int turn = 0; turn < 100 && !(client_done && server_done); ++turn) {
      if (!client_done) {
        auto want = client_->Handshake();
        ASSERT_TRUE(want) << want.error().message();
        client_done = *want == Want::kNothing;
      }
      if (!server_done) {
        auto want = server_->Handshake();
        ASSERT_TRUE(want) << want.error().message();
        server_done = *want == Want::kNothing;
      }
    }
    ASSERT_TRUE(client_done && server_done);
  }

  int fds_[2] = {-1, -1};
  std::optional<TlsSession> client_;
  std::optional<TlsSession> server_;
};

TEST_F(TlsPairTest, APeerThatClosesMidCallIsAnErrorAndTheProcessLives) {
  Handshake();
  ::close(fds_[1]);  // the server's end goes away without a word
  fds_[1] = -1;
  // Writing to a socket whose peer has gone raises SIGPIPE, which would end the process.
  const std::string data(4096, 'x');
  Result<TlsSession::Io> written;
  for (int i = 0; i < 16; ++i) {
    written = client_->Write(data.data(), data.size());
    if (!written) break;
  }
  EXPECT_FALSE(written);
}

}  // namespace
}  // namespace pellar::openssl
