#pragma once
// The trusted roots of the cloud connection: the certificates of the chain by which the
// system verifies the maker's web site, learned at each connection attempt.

#include <chrono>
#include <string>

#include "lib/errors/error.h"

namespace pellar::dbsync {

// Opens a TLS connection to `target` ("host:port"), verified as usual (the system's roots
// and those in `extra_roots_pem`, and the host name), and gives the verified chain as PEM,
// leaf first, each certificate once. Gives up after `timeout`.
Result<std::string> FetchCerts(const std::string& target, const std::string& extra_roots_pem,
                               std::chrono::milliseconds timeout);

}  // namespace pellar::dbsync
