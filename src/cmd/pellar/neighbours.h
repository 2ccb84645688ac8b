#pragma once
// The services of the other subsystems as start-up builds, uses and releases them. Until a
// subsystem exists, its entry here is a null service that does nothing and registers no
// commands, so the process starts and stops cleanly; its commands answer "unknown command".

#include <filesystem>
#include <memory>
#include <string>

#include "account/store.h"
#include "lib/errors/error.h"

namespace pellar::startup {

// The account's access token and its forced renewal, for the library sync's calls.
class TokenClient {
 public:
  virtual ~TokenClient() = default;
  virtual std::string Get() = 0;
  virtual Status Refresh() = 0;
};

class AccountService {
 public:
  virtual ~AccountService() = default;
  // The token source over this account, handed to the library database.
  virtual TokenClient& TokenSource() = 0;
};

class Database {
 public:
  virtual ~Database() = default;
  virtual Status Close() = 0;
};

class TemporaryCache {
 public:
  virtual ~TemporaryCache() = default;
  // Ends the background eviction pass (the stop signal).
  virtual void StopEviction() = 0;
  virtual Status Close() = 0;
};

class PersistentCache {
 public:
  virtual ~PersistentCache() = default;
  virtual Status Close() = 0;
};

class ArtworkCache {
 public:
  virtual ~ArtworkCache() = default;
};

class PlayerService {
 public:
  virtual ~PlayerService() = default;
  // Releases the audio engine and its output devices.
  virtual void FreeAudioEngine() = 0;
};

class DownloadManager {
 public:
  virtual ~DownloadManager() = default;
  virtual void Start() = 0;  // its two workers
};

class UploadManager {
 public:
  virtual ~UploadManager() = default;
  virtual void Stop() = 0;
};

class FolderWatcher {
 public:
  virtual ~FolderWatcher() = default;
};

// Builds the account service over the settings' account view (never fails).
std::unique_ptr<AccountService> NewAccountService(account::Store& store);
// Opens the library database "db/library" with the account's token source; also builds the
// library sync, whose failure to connect is only logged. `api_address` is the cloud library
// service's host:port.
Result<std::unique_ptr<Database>> OpenDatabase(const std::filesystem::path& file,
                                               TokenClient& tokens, const std::string& api_address);
Result<std::unique_ptr<TemporaryCache>> NewTemporaryCache(const std::filesystem::path& folder,
                                                          int64_t max_size);
Result<std::unique_ptr<PersistentCache>> NewPersistentCache(const std::filesystem::path& folder);
Result<std::unique_ptr<ArtworkCache>> NewArtworkCache(const std::filesystem::path& folder);
// Initialises the audio engine and creates the process's one cloud storage client.
std::unique_ptr<PlayerService> NewPlayerService();
std::unique_ptr<DownloadManager> NewDownloadManager();
// With the player's storage client and `workers` workers.
std::unique_ptr<UploadManager> NewUploadManager(PlayerService& player, int workers);
std::unique_ptr<FolderWatcher> NewFolderWatcher();

}  // namespace pellar::startup
