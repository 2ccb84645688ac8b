/*
 * Builds the services that start-up needs more than one line to make: the library sync builder,
 * its cursor store, the player service and the download manager. For the player and the download
 * manager, the concrete object is created through its factory and the returned pointer is wrapped
 * in a small adapter. Start-up then sees only the PlayerService and DownloadManager interfaces.
 * Each adapter holds a reference to what it wraps and forwards every call to it.
 */
#include "cmd/pellar/neighbours.h"

#include "db/sync/data/store.h"
#include "db/sync/manager.h"
#include "download/commands.h"
#include "download/manager.h"
#include "lib/curl/client.h"
#include "player/commands.h"
#include "player/service.h"
#include "player/streamer/stream.h"

namespace pellar::startup {
namespace {

// Forwards each PlayerService call to the player::Service it refers to.
class Player : public PlayerService {
 public:
  explicit Player(player::Service& service) : service_(service) {}
  void FreeAudioEngine() override { service_.FreeAudioEngine(); }
  interfaces::DownloadUrlFunc DownloadUrl() override {
    // The returned function captures the service by reference, so it is usable only while that
    // service exists.
    return [&service = service_](const std::string& id) { return service.DownloadURL(id); };
  }
  // A fresh command table over the service's address is built on every call.
  rpc::CommandTable Commands() override { return player::Commands(&service_); }

 private:
  player::Service& service_;
};
// Forwards DownloadManager calls to the referenced download::Manager.
class Downloads : public DownloadManager {
 public:
  explicit Downloads(download::Manager& manager) : manager_(manager) {}
  void Start() override { manager_.Start(); }
  // Unlike the player's table, the download commands take the manager by reference.
  rpc::CommandTable Commands() override { return download::Commands(manager_); }

 private:
  download::Manager& manager_;
};

}  // namespace

db::NewSyncManagerFunc SyncManagerBuilder(const std::string& api_address,
                                          const std::string& certs_address,
                                          const std::string& extra_roots_pem,
                                          interfaces::Pusher* pusher) {
  // The same closure as in library_sync.cc: copied addresses and pusher, with the failure callback
  // moved into the manager's options.
  return [=](const std::filesystem::path& folder, interfaces::TokenClient* tokens,
             interfaces::OfflineMarker* marks, std::function<void(const Error&)> failed) {
    // The servers need not wait for the certificate site and the service to answer.
    auto [manager, connected] = dbsync::Manager::New(folder, tokens,
                                                     {.address = api_address,
                                                      .certs_target = certs_address,
                                                      .extra_roots_pem = extra_roots_pem,
                                                      .pull = {.marks = marks},
                                                      .connect_failed = std::move(failed),
                                                      .pusher = pusher});
    return std::make_pair(std::unique_ptr<interfaces::SyncManager>(std::move(manager)), connected);
  };
}

interfaces::SyncDataStore* SyncData(const std::filesystem::path& db_dir) {
  // Keeps the first member of the pair from NewSyncDataStore, a store located at
  // db_dir/"sync-data".
  return syncdata::NewSyncDataStore(db_dir / "sync-data").first;
}

std::unique_ptr<PlayerService> NewPlayerService(const ServiceSettings& services,
                                                qozcloud::Client& storage,
                                                cache::ItemCache* streaming,
                                                std::function<cache::ItemCache*()> offline,
                                                const curl::Client& http) {
  // The streamer is a shared object. The player service receives it through its options, and this
  // local handle ends at return.
  auto streamer = std::make_shared<streamer::Stream>(
      // The storage hosts' addresses play through the streaming cache; any other address
      // plays as an internet stream.
      streamer::StreamOptions{
          .domain = services.cloud_storage_domain, .cache = streaming, .http = &http});
  // `offline` is moved into the service options, so this function keeps no copy of it.
  player::Service* service = player::NewService(
      {.storage = &storage, .offline = std::move(offline), .streamer = streamer});
  // The adapter binds to *service, so NewService must have returned a non-null pointer here.
  return std::make_unique<Player>(*service);
}

std::unique_ptr<DownloadManager> NewDownloadManager(const library::Library& library,
                                                    std::function<cache::ItemCache*()> offline,
                                                    interfaces::DownloadUrlFunc download_url,
                                                    interfaces::Pusher& pusher,
                                                    const std::filesystem::path& queue_file,
                                                    const curl::Client& http) {
  // The library, pusher and http client are passed by address rather than copied. The two function
  // objects are moved in.
  download::Manager* manager =
      download::NewManager({.services =
                                {
                                    .library = &library,
                                    .offline = std::move(offline),
                                    .download_url = std::move(download_url),
                                    .http = &http,
                                    .pusher = &pusher,
                                },
                            .queue_file = queue_file});
  // The workers are not started here; they run only once Start is called on the returned adapter.
  return std::make_unique<Downloads>(*manager);
}

}  // namespace pellar::startup
