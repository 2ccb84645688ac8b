#pragma once
// How start-up builds the library sync: the builder the library database makes its sync
// manager with, and the sync's cursor store.

#include <filesystem>
#include <string>

#include "db/database.h"
#include "interfaces/pusher.h"
#include "interfaces/sync.h"

namespace pellar::startup {

// How the library database builds its sync against the cloud library service at
// `api_address` (host:port), trusting the chain that verifies the web site `certs_address`
// (host:port) and the certificates of `extra_roots_pem`, and pushing its progress through
// `pusher`.
db::NewSyncManagerFunc SyncManagerBuilder(const std::string& api_address,
                                          const std::string& certs_address,
                                          const std::string& extra_roots_pem,
                                          interfaces::Pusher* pusher);
// The process's cursor store of the sync, in the database folder.
interfaces::SyncDataStore* SyncData(const std::filesystem::path& db_dir);

}  // namespace pellar::startup
