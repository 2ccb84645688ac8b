#pragma once
// A certificate authority made at test time and a server certificate it
// signed for "localhost" and 127.0.0.1, so that loopback servers speak real
// TLS and clients check them as they would check the cloud's. They are valid for a year, so
// that stand-ins started again under the same ones keep serving.

#include <string>

#include "lib/errors/error.h"

namespace pellar::fakes {

struct TestCertificates {
  std::string ca_pem;          // what clients trust
  std::string server_pem;      // the server's certificate
  std::string server_key_pem;  // and its key
};

// Made once per process (key generation takes a moment) and then shared.
const TestCertificates& SharedTestCertificates();

// Makes `certificates` the shared ones, for a process that serves again under the authority
// its clients already trust. Fails once SharedTestCertificates() has given other ones.
Status UseSharedTestCertificates(TestCertificates certificates);

// Fresh ones, for a test that needs a second, unrelated authority.
Result<TestCertificates> MakeTestCertificates();

}  // namespace pellar::fakes
