#include "cmd/pellar/neighbours.h"

#include "app/version.h"
#include "lib/log/log.h"
#include "player/commands.h"
#include "player/service.h"
#include "player/streamer/stream.h"
#include "rpc/registry.h"

namespace pellar::startup {
namespace {

// The domain of the cloud storage's download hosts: their addresses play through the
// streaming cache; any other address plays as an internet stream.
constexpr const char* kCloudStorageDomain = "pellar.app";

class Player : public PlayerService {
 public:
  explicit Player(player::Service& service) : service_(service) {}
  void FreeAudioEngine() override { service_.FreeAudioEngine(); }
  interfaces::StorageClient* StorageClient() override { return nullptr; }

 private:
  player::Service& service_;
};
struct NullDownloadManager : DownloadManager {
  void Start() override {}
};

}  // namespace

db::NewSyncManagerFunc SyncManagerBuilder(const std::string&) { return nullptr; }

std::unique_ptr<PlayerService> NewPlayerService(qozcloud::Client& storage,
                                                cache::ItemCache* streaming,
                                                std::function<cache::ItemCache*()> offline) {
  auto streamer = std::make_shared<streamer::Stream>(
      streamer::StreamOptions{.domain = kCloudStorageDomain,
                              .cache = streaming,
                              .user_agent = std::string("Pellar/") + kVersion});
  player::Service* service = player::NewService({.storage = &storage, .streamer = streamer});
  rpc::SetCommands(player::Commands(service, std::move(offline)));
  return std::make_unique<Player>(*service);
}

std::unique_ptr<DownloadManager> NewDownloadManager() {
  return std::make_unique<NullDownloadManager>();
}

}  // namespace pellar::startup
