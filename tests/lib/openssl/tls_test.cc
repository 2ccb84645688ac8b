#include "lib/openssl/tls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "fakes/test_certificates.h"
#include "testing/temp_dir.h"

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

// Whether a client of VerifyingClient(extra_roots_pem) accepts a "localhost" server of
// `server`, over a socket pair.
Status Verifies(const fakes::TestCertificates& server, const std::string& extra_roots_pem) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) return Fail("socketpair");
  struct Closer {
    int* fds;
    ~Closer() { ::close(fds[0]), ::close(fds[1]); }
  } closer{fds};
  auto client_context = TlsContext::VerifyingClient(extra_roots_pem);
  if (!client_context) return Fail(client_context.error());
  auto server_context = TlsContext::Server(server.server_pem, server.server_key_pem);
  if (!server_context) return Fail(server_context.error());
  auto client = TlsSession::Client(*client_context, fds[0], "localhost");
  auto peer = TlsSession::Server(*server_context, fds[1]);
  if (!client || !peer) return Fail("could not make the sessions");
  bool client_done = false, server_done = false;
  for (int turn = 0; turn < 100 && !client_done; ++turn) {
    auto want = client->Handshake();
    if (!want) return Fail(want.error());
    client_done = *want == Want::kNothing;
    if (!server_done) {
      auto server_want = peer->Handshake();
      if (!server_want) return Fail(server_want.error());
      server_done = *server_want == Want::kNothing;
    }
  }
  if (!client_done) return Fail("the handshake did not end");
  return {};
}

// Sets (or, without a value, removes) an environment variable for its scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* before = std::getenv(name)) before_ = before;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~ScopedVariable() { before_ ? ::setenv(name_, before_->c_str(), 1) : ::unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> before_;
};

TEST(VerifyingClientTest, TrustsTheExtraRootsBesidesTheSystems) {
  const auto& system = fakes::SharedTestCertificates();
  auto extra = fakes::MakeTestCertificates();
  auto stranger = fakes::MakeTestCertificates();
  ASSERT_TRUE(extra && stranger);
  // The system's roots as OpenSSL finds them: the file the environment names.
  testing::TempDir dir;
  std::ofstream(dir / "system.pem") << system.ca_pem;
  ScopedVariable file("SSL_CERT_FILE", (dir / "system.pem").string());
  struct Case {
    const char* name;
    const fakes::TestCertificates& server;
    std::string extra_roots_pem;
    bool verified;
  } cases[] = {
      {"a system root, no extra roots", system, "", true},
      {"a system root beside extra roots", system, extra->ca_pem, true},
      {"an extra root", *extra, extra->ca_pem, true},
      {"neither", *stranger, extra->ca_pem, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status verified = Verifies(c.server, c.extra_roots_pem);
    EXPECT_EQ(verified.has_value(), c.verified) << (verified ? "" : verified.error().message());
  }
}

// The name OpenSSL looks a certificate up by in a folder: its subject's hash, ".0".
std::string HashedName(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                BIO_free);
  X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  if (!cert) return "";
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
  X509_free(cert);
  return name;
}

// Without SSL_CERT_FILE, or with it naming the system's own bundle, the system's roots are
// looked up in a certificate folder of hashed names one at a time, none read before a chain
// needs it; a folder without such names leaves them to the system's bundle file, read whole.
TEST(VerifyingClientTest, LooksTheSystemsRootsUpInAFolderOfHashedNames) {
  const auto& system = fakes::SharedTestCertificates();
  testing::TempDir hashed, plain;
  std::ofstream(hashed / HashedName(system.ca_pem)) << system.ca_pem;
  std::ofstream(plain / "system.pem") << system.ca_pem;
  struct Case {
    const char* name;
    std::string folders;
    bool read_at_once;
    bool verified;
    std::optional<std::string> file = std::nullopt;
  } cases[] = {
      {"hashed names", hashed.path().string(), false, true},
      {"hashed names, the system's bundle named", hashed.path().string(), false, true,
       X509_get_default_cert_file()},
      {"hashed names first of two", hashed.path().string() + ":" + plain.path().string(), false,
       true},
      {"no hashed names", plain.path().string(), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedVariable file("SSL_CERT_FILE", c.file);
    ScopedVariable folders("SSL_CERT_DIR", c.folders);
    auto context = TlsContext::VerifyingClient();
    ASSERT_TRUE(context) << context.error().message();
    const int held =
        sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context->get())));
    EXPECT_EQ(held > 0, c.read_at_once) << held;
    Status verified = Verifies(system, "");
    EXPECT_EQ(verified.has_value(), c.verified) << (verified ? "" : verified.error().message());
  }
}

}  // namespace
}  // namespace pellar::openssl
