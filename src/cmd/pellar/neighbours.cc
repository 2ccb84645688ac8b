#include "cmd/pellar/neighbours.h"

namespace pellar::startup {
namespace {

struct NullPlayerService : PlayerService {
  void FreeAudioEngine() override {}
  interfaces::StorageClient* StorageClient() override { return nullptr; }
};
struct NullDownloadManager : DownloadManager {
  void Start() override {}
};

}  // namespace

db::NewSyncManagerFunc SyncManagerBuilder(const std::string&) { return nullptr; }

std::unique_ptr<PlayerService> NewPlayerService() { return std::make_unique<NullPlayerService>(); }

std::unique_ptr<DownloadManager> NewDownloadManager() {
  return std::make_unique<NullDownloadManager>();
}

}  // namespace pellar::startup
