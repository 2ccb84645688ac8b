#pragma once
// The builders start-up calls for the services that need more than one line to make: the
// library sync, its cursor store, the player service and the download manager.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "cache/item_cache.h"
#include "cmd/pellar/service_settings.h"
#include "db/database.h"
#include "interfaces/download_url.h"
#include "interfaces/pusher.h"
#include "interfaces/sync.h"
#include "interfaces/token_client.h"
#include "lib/curl/client.h"
#include "lib/errors/error.h"
#include "qozcloud/client.h"
#include "rpc/function_command.h"

namespace pellar::startup {

class PlayerService {
 public:
  virtual ~PlayerService() = default;
  // Releases the audio engine and its output devices.
  virtual void FreeAudioEngine() = 0;
  // Where a cloud file item downloads from, asked of the player service.
  virtual interfaces::DownloadUrlFunc DownloadUrl() = 0;
  // The "player" commands.
  virtual rpc::CommandTable Commands() = 0;
};

class DownloadManager {
 public:
  virtual ~DownloadManager() = default;
  virtual void Start() = 0;  // its two workers
  // The "download" commands.
  virtual rpc::CommandTable Commands() = 0;
};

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
// Initialises the audio engine over the streaming cache (null when there is none) and hands the
// player service start-up's storage client; it finds offline copies through `offline`. Files
// of hosts under the settings' cloud storage domain stream through `http`.
std::unique_ptr<PlayerService> NewPlayerService(const ServiceSettings& services,
                                                qozcloud::Client& storage,
                                                cache::ItemCache* streaming,
                                                std::function<cache::ItemCache*()> offline,
                                                const curl::Client& http);
// Builds the download manager over the library and the offline cache (null while there is
// none); download addresses come from `download_url`, the files through `http`.
// Downloads not yet ended are kept in `queue_file` until they end.
std::unique_ptr<DownloadManager> NewDownloadManager(const library::Library& library,
                                                    std::function<cache::ItemCache*()> offline,
                                                    interfaces::DownloadUrlFunc download_url,
                                                    interfaces::Pusher& pusher,
                                                    const std::filesystem::path& queue_file,
                                                    const curl::Client& http);

}  // namespace pellar::startup
