#include "cmd/pellar/neighbours.h"

namespace pellar::startup {
namespace {

class NullTokenClient : public interfaces::TokenClient {
 public:
  explicit NullTokenClient(account::Store& store) : store_(store) {}
  std::string Get() override {
    auto info = store_.Get();
    return info.oauth_token ? info.oauth_token->access_token : "";
  }
  Status Refresh() override { return Fail("signing in is not available"); }

 private:
  account::Store& store_;
};

class NullAccountService : public AccountService {
 public:
  explicit NullAccountService(account::Store& store) : tokens_(store) {}
  interfaces::TokenClient& TokenSource() override { return tokens_; }

 private:
  NullTokenClient tokens_;
};

struct NullPersistentCache : PersistentCache {
  Status Close() override { return {}; }
};
struct NullPlayerService : PlayerService {
  void FreeAudioEngine() override {}
  interfaces::StorageClient* StorageClient() override { return nullptr; }
};
struct NullDownloadManager : DownloadManager {
  void Start() override {}
};

}  // namespace

std::unique_ptr<AccountService> NewAccountService(account::Store& store) {
  return std::make_unique<NullAccountService>(store);
}

db::NewSyncManagerFunc SyncManagerBuilder(const std::string&) { return nullptr; }

Result<std::unique_ptr<PersistentCache>> NewPersistentCache(const std::filesystem::path&) {
  return std::make_unique<NullPersistentCache>();
}

std::unique_ptr<PlayerService> NewPlayerService() { return std::make_unique<NullPlayerService>(); }

std::unique_ptr<DownloadManager> NewDownloadManager() {
  return std::make_unique<NullDownloadManager>();
}

}  // namespace pellar::startup
