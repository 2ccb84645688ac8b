/*
 * TLS over a caller-owned socket through OpenSSL. TlsContext builds an SSL_CTX fixing minimum
 * version, trusted roots or the server's certificate and key, and ALPN; TlsSession makes one SSL
 * from it on a file descriptor. The caller calls Handshake until kNothing, then Read and Write,
 * acting on each Want. Failures become errors through LastError, which drains OpenSSL's per-thread
 * queue, so every path that leaves stale queued reasons clears them first.
 */
#include "lib/openssl/tls.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace pellar::openssl {
namespace {

// ALPN wire form: a length byte followed by the protocol name, so "h2" is the only protocol
// offered or accepted.
constexpr unsigned char kAlpnH2[] = {2, 'h', '2'};

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
Bio MemoryBio(std::string_view pem) {
  return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
}

// Server ALPN callback: picks h2 from the client's offer; a client whose offer lacks h2 gets a
// fatal alert and the handshake ends.
int SelectH2(SSL*, const unsigned char** out, unsigned char* out_len, const unsigned char* in,
             unsigned int in_len, void*) {
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, out_len, kAlpnH2, sizeof kAlpnH2, in, in_len) !=
      OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

// Holds either address family; an IPv6 address takes 16 bytes.
bool IsIpAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

// Joins every queued reason to `context`, the first after ": " and the rest after "; ", as in
// "could not read the key: A; B"; with an empty queue the text is `context` alone.
Error LastError(std::string_view context) {
  std::string text(context);
  unsigned long code;
  bool first = true;
  while ((code = ERR_get_error()) != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text.append(first ? ": " : "; ").append(reason);
    first = false;
  }
  return Error(std::move(text));
}

namespace {

// Adds the certificates of `roots_pem` to the context's trusted store; gives how many.
Result<int> AddRoots(SSL_CTX* context, std::string_view roots_pem) {
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  Bio bio = MemoryBio(roots_pem);
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    int ok = X509_STORE_add_cert(store, cert);
    // The store takes its own reference, so each parsed certificate is freed here.
    X509_free(cert);
    if (!ok) return Fail(LastError("could not add a trusted certificate"));
    ++added;
  }
  ERR_clear_error();  // the read loop ends with a "no start line" error
  return added;
}

// Whether the folder holds certificates under OpenSSL's hashed names ("1a2b3c4d.0"), as the
// system's certificate folder does once its links are made (c_rehash, update-ca-certificates).
bool HasHashedNames(const std::string& folder) {
  // A folder that cannot be opened counts as having no hashed names.
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  auto is = [](std::string_view text, int (*kind)(int)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [kind](char c) {
      return kind(static_cast<unsigned char>(c)) != 0;
    });
  };
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // The size check guarantees at least one digit after the dot, so "1a2b3c4d." does not match.
    if (name.size() > 9 && name[8] == '.' && is(name.substr(0, 8), isxdigit) &&
        is(name.substr(9), isdigit)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// Whether SSL_CERT_FILE names another file than the system's own bundle, which some
// environments name.
bool NamesAnotherBundle() {
  // The variable's name comes from OpenSSL, which is how SSL_CERT_FILE is found.
  const char* file = std::getenv(X509_get_default_cert_file_env());
  if (!file) return false;
  std::error_code ec;
  // An error comparing the two paths (one missing, for instance) counts as another file, which
  // falls back to loading the bundle.
  return !std::filesystem::equivalent(file, X509_get_default_cert_file(), ec) || ec;
}

// The system's trusted roots where OpenSSL's defaults, SSL_CERT_FILE and SSL_CERT_DIR put them.
// From a certificate folder of hashed names a verification reads the one root its chain needs;
// the bundle file is parsed whole, some 140 roots (half a megabyte of OpenSSL's code and a
// megabyte of heap, at every start, for the sync's certificate fetch). The bundle is read where
// the environment names another file or the first folder has no hashed names.
Status UseSystemRoots(SSL_CTX* context) {
  if (!NamesAnotherBundle()) {
    const char* folders = std::getenv(X509_get_default_cert_dir_env());
    if (!folders || !*folders) folders = X509_get_default_cert_dir();
    // Only the first folder of a colon-separated list is checked for hashed names, though the
    // whole list is given to OpenSSL.
    if (HasHashedNames(std::string(folders, std::strcspn(folders, ":"))) &&
        SSL_CTX_load_verify_dir(context, folders) == 1)
      return {};
    // Drops the reasons queued by a failed folder load so they do not appear in a later error.
    ERR_clear_error();
  }
  if (SSL_CTX_set_default_verify_paths(context) != 1)
    return Fail(LastError("could not load the system's trusted roots"));
  return {};
}

}  // namespace

// Creates a client context that trusts only the given roots, offers h2 by ALPN and requires at
// least TLS 1.2.
Result<TlsContext> TlsContext::Client(std::string_view roots_pem) {
  SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
  if (!raw) return Fail(LastError("could not make a TLS context"));
  // Wrapped at once so that each later failure frees the SSL_CTX.
  TlsContext context(raw);
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  // With no verify callback, a chain or name that fails verification ends the handshake.
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
  auto added = AddRoots(raw, roots_pem);
  if (!added) return Fail(added.error());
  // An empty or unparsable PEM would otherwise leave a context that trusts nothing.
  if (*added == 0) return Fail("no certificates in the trusted roots", ErrorCode::kInvalidArgument);
  // This call returns 0 on success, unlike most OpenSSL calls.
  if (SSL_CTX_set_alpn_protos(raw, kAlpnH2, sizeof kAlpnH2) != 0)
    return Fail(LastError("could not set ALPN"));
  return context;
}

Result<TlsContext> TlsContext::VerifyingClient(std::string_view extra_roots_pem) {
  SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
  if (!raw) return Fail(LastError("could not make a TLS context"));
  TlsContext context(raw);
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
  if (auto system = UseSystemRoots(raw); !system) return Fail(system.error());
  // An empty extra PEM adds zero roots, which is accepted here.
  if (auto added = AddRoots(raw, extra_roots_pem); !added) return Fail(added.error());
  return context;
}

Result<TlsContext> TlsContext::Server(std::string_view chain_pem, std::string_view key_pem) {
  SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
  if (!raw) return Fail(LastError("could not make a TLS context"));
  TlsContext context(raw);
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  Bio chain = MemoryBio(chain_pem);
  // The first PEM block is the leaf; every later block goes into the chain sent to clients.
  X509* leaf = PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr);
  if (!leaf) return Fail(LastError("could not read the certificate"));
  int ok = SSL_CTX_use_certificate(raw, leaf);
  X509_free(leaf);
  if (!ok) return Fail(LastError("could not use the certificate"));
  while (X509* extra = PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr))
    SSL_CTX_add0_chain_cert(raw, extra);  // takes ownership
  // Drops the "no start line" error that ends the chain read loop.
  ERR_clear_error();
  Bio key_bio = MemoryBio(key_pem);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr);
  if (!key) return Fail(LastError("could not read the key"));
  ok = SSL_CTX_use_PrivateKey(raw, key);
  EVP_PKEY_free(key);
  // The key check makes sure the key matches the leaf certificate.
  if (!ok || !SSL_CTX_check_private_key(raw)) return Fail(LastError("could not use the key"));
  SSL_CTX_set_alpn_select_cb(raw, SelectH2, nullptr);
  return context;
}

// OpenSSL writes to the socket with write(), which raises SIGPIPE when the peer has
// gone; that would end the process. A closed peer must be an error, so the signal is
// ignored process-wide (as every network program here needs).
void IgnoreBrokenPipes() {
  static std::once_flag once;
  // call_once makes the signal change happen a single time however many sessions start, from any
  // thread.
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

Result<TlsSession> TlsSession::Client(const TlsContext& context, int fd, const std::string& host) {
  IgnoreBrokenPipes();
  SSL* raw = SSL_new(context.get());
  if (!raw) return Fail(LastError("could not make a TLS session"));
  TlsSession session(raw);
  if (!SSL_set_fd(raw, fd)) return Fail(LastError("could not attach the socket"));
  // An IP literal is checked against the certificate's addresses and is not sent as SNI, which
  // carries only names; a name is both sent as SNI and checked.
  if (IsIpAddress(host)) {
    if (!X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(raw), host.c_str()))
      return Fail(LastError("could not set the expected address"));
  } else {
    if (!SSL_set_tlsext_host_name(raw, host.c_str()) || !SSL_set1_host(raw, host.c_str()))
      return Fail(LastError("could not set the expected host name"));
  }
  // Makes the first Handshake act as the client side.
  SSL_set_connect_state(raw);
  return session;
}

Result<TlsSession> TlsSession::Server(const TlsContext& context, int fd) {
  IgnoreBrokenPipes();
  SSL* raw = SSL_new(context.get());
  if (!raw) return Fail(LastError("could not make a TLS session"));
  TlsSession session(raw);
  if (!SSL_set_fd(raw, fd)) return Fail(LastError("could not attach the socket"));
  // Makes the first Handshake act as the server side.
  SSL_set_accept_state(raw);
  return session;
}

// On a fatal error, a certificate verification failure is reported by its X509 reason, with the
// queue cleared, since it says more than the queued TLS alert.
Result<Want> TlsSession::Handshake() {
  int rc = SSL_do_handshake(ssl_.get());
  if (rc == 1) return Want::kNothing;
  switch (SSL_get_error(ssl_.get(), rc)) {
    case SSL_ERROR_WANT_READ:
      return Want::kRead;
    case SSL_ERROR_WANT_WRITE:
      return Want::kWrite;
    default: {
      long verify = SSL_get_verify_result(ssl_.get());
      if (verify != X509_V_OK) {
        ERR_clear_error();
        return Fail("TLS handshake failed: " + std::string(X509_verify_cert_error_string(verify)));
      }
      return Fail(LastError("TLS handshake failed"));
    }
  }
}

std::string_view TlsSession::Protocol() const {
  const unsigned char* data = nullptr;
  unsigned int size = 0;
  // With no protocol agreed, data stays null and size 0, giving an empty view.
  SSL_get0_alpn_selected(ssl_.get(), &data, &size);
  return {reinterpret_cast<const char*>(data), size};
}

Result<std::string> TlsSession::VerifiedChainPem() const {
  STACK_OF(X509)* chain = SSL_get0_verified_chain(ssl_.get());
  // Without a successful verification the chain is not trusted and nothing is returned.
  if (!chain || SSL_get_verify_result(ssl_.get()) != X509_V_OK)
    return Fail("the peer's certificate chain was not verified");
  std::vector<std::string> signatures;
  std::string pem;
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    X509* cert = sk_X509_value(chain, i);
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert);
    std::string bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(signature)),
                      static_cast<size_t>(ASN1_STRING_length(signature)));
    // Identity is judged by signature bytes with a linear search, which is cheap for the few
    // certificates of a chain.
    if (std::find(signatures.begin(), signatures.end(), bytes) != signatures.end()) continue;
    signatures.push_back(std::move(bytes));
    Bio out(BIO_new(BIO_s_mem()), BIO_free);
    if (!out || PEM_write_bio_X509(out.get(), cert) != 1)
      return Fail(LastError("could not write a certificate as PEM"));
    char* data = nullptr;
    // `data` points into the BIO, so it is copied out before the BIO is freed at the end of the
    // iteration.
    long size = BIO_get_mem_data(out.get(), &data);
    pem.append(data, static_cast<size_t>(size));
  }
  return pem;
}

Result<TlsSession::Io> TlsSession::Read(char* buffer, size_t size) {
  size_t n = 0;
  if (SSL_read_ex(ssl_.get(), buffer, size, &n) == 1) return Io{.bytes = n};
  switch (SSL_get_error(ssl_.get(), 0)) {
    case SSL_ERROR_WANT_READ:
      return Io{.want = Want::kRead};
    case SSL_ERROR_WANT_WRITE:
      return Io{.want = Want::kWrite};
    // The peer sent close_notify: an orderly end.
    case SSL_ERROR_ZERO_RETURN:
      return Io{.closed = true};
    case SSL_ERROR_SYSCALL:
      // An empty error queue under SSL_ERROR_SYSCALL means the socket reached end of file without
      // close_notify; it is treated as a close, not a failure.
      if (ERR_peek_error() == 0) return Io{.closed = true};  // the socket closed under us
      [[fallthrough]];
    default:
      return Fail(LastError("TLS read failed"));
  }
}

// There is no closed case for writes: with SIGPIPE ignored a peer that has gone shows up as a
// write error.
Result<TlsSession::Io> TlsSession::Write(const char* data, size_t size) {
  size_t n = 0;
  if (SSL_write_ex(ssl_.get(), data, size, &n) == 1) return Io{.bytes = n};
  switch (SSL_get_error(ssl_.get(), 0)) {
    case SSL_ERROR_WANT_READ:
      return Io{.want = Want::kRead};
    case SSL_ERROR_WANT_WRITE:
      return Io{.want = Want::kWrite};
    default:
      return Fail(LastError("TLS write failed"));
  }
}

}  // namespace pellar::openssl
