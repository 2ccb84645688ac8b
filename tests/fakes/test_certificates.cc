/*
 * Makes a throwaway certificate authority and a server certificate it signs, and keeps one set of
 * them per process. MakeTestCertificates makes a P-256 key for each, has the authority sign
 * itself, signs the leaf with the authority's key, and writes all three as PEM text.
 * SharedTestCertificates and UseSharedTestCertificates share one never-freed Shared under its
 * mutex: whichever of them runs first fixes the set, and later calls get that set back or, when
 * offered a different one, fail.
 */
#include "fakes/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>

#include "lib/log/log.h"
#include "lib/openssl/tls.h"
#include "lib/thread/mutex.h"

namespace pellar::fakes {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// A null key from OpenSSL becomes an error carrying OpenSSL's last error text.
Result<Key> NewKey() {
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) return Fail(openssl::LastError("could not make a key"));
  return key;
}

// Builds the extension from its configuration text; the context names issuer and subject so that
// "hash" and "keyid" can compute key identifiers from them. The local extension is freed whether
// or not adding it succeeded.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Without an issuer the certificate signs itself, and the caller then passes its own key as
// issuer_key. The leaf's "keyid" authority identifier is read from the signer's subject key
// identifier, so the authority must be made first, with ca set.
Result<Cert> NewCertificate(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
                            EVP_PKEY* issuer_key, bool ca) {
  Cert cert(X509_new(), X509_free);
  // The value 2 means X.509 version 3, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour before now, so a verifier whose clock lags by up to an hour still accepts
  // it, until a year after now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // Self-signed case: the issuer name is the certificate's own subject.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok =
      ca ? AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
               AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
               AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash")
         : AddExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE") &&
               AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
               AddExtension(cert.get(), signer, NID_subject_alt_name,
                            "DNS:localhost,IP:127.0.0.1") &&
               AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  if (!ok) return Fail(openssl::LastError("could not add certificate extensions"));
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0)
    return Fail(openssl::LastError("could not sign the certificate"));
  return cert;
}

// Writes into a memory BIO and copies its bytes into the string before the BIO is freed on return.
template <class WriteFn>
std::string ToPem(WriteFn write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  write(bio.get());
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

// The authority takes serial 1 and the leaf serial 2; the leaf is signed with the authority's key,
// so clients that trust ca_pem accept server_pem.
Result<TestCertificates> MakeTestCertificates() {
  auto ca_key = NewKey();
  if (!ca_key) return Fail(ca_key.error());
  auto ca = NewCertificate(ca_key->get(), "Pellar test CA", 1, nullptr, ca_key->get(), true);
  if (!ca) return Fail(ca.error());
  auto key = NewKey();
  if (!key) return Fail(key.error());
  auto leaf = NewCertificate(key->get(), "localhost", 2, ca->get(), ca_key->get(), false);
  if (!leaf) return Fail(leaf.error());
  TestCertificates out;
  out.ca_pem = ToPem([&](BIO* b) { PEM_write_bio_X509(b, ca->get()); });
  out.server_pem = ToPem([&](BIO* b) { PEM_write_bio_X509(b, leaf->get()); });
  out.server_key_pem = ToPem([&](BIO* b) {
    // No cipher is given, so the private key is written unencrypted.
    PEM_write_bio_PrivateKey(b, key->get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return out;
}

namespace {

struct Shared {
  thread::Mutex mutex;
  const TestCertificates* certificates GUARDED_BY(mutex) = nullptr;  // never freed
};

// Allocated once and never deleted, so the reference stays usable even for calls made while other
// statics are destroyed at exit.
Shared& TheShared() {
  static Shared* shared = new Shared;
  return *shared;
}

}  // namespace

// The lock is held while keys are generated, so concurrent first callers still make only one set;
// failing to make it ends the process.
const TestCertificates& SharedTestCertificates() {
  Shared& shared = TheShared();
  thread::MutexLock lock(shared.mutex);
  if (!shared.certificates) {
    auto made = MakeTestCertificates();
    if (!made) log::Fatal("could not make test certificates", {{"error", made.error().message()}});
    shared.certificates = new TestCertificates(std::move(*made));
  }
  return *shared.certificates;
}

// Identical PEM text in all three fields counts as the same set and succeeds without replacing it;
// any difference fails once a set is in use.
Status UseSharedTestCertificates(TestCertificates certificates) {
  Shared& shared = TheShared();
  thread::MutexLock lock(shared.mutex);
  if (shared.certificates) {
    const TestCertificates& used = *shared.certificates;
    if (used.ca_pem == certificates.ca_pem && used.server_pem == certificates.server_pem &&
        used.server_key_pem == certificates.server_key_pem)
      return {};
    return Fail("other test certificates are in use already");
  }
  shared.certificates = new TestCertificates(std::move(certificates));
  return {};
}

}  // namespace pellar::fakes
