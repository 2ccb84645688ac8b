#pragma once
// The settings store: the current settings record in memory and in the file "db/settings".
// The account's tokens are sealed with the user's data protection in the file and plain in
// memory.

#include <filesystem>
#include <functional>
#include <memory>

#include "account/store.h"
#include "app/settings/settings.h"
#include "lib/thread/mutex.h"
#include "platform/dataprotection/data_protection.h"
#include "storage/object_file_storage.h"

namespace pellar::settings {

class Store;

// The account service's view of the store: its part of the record, written without an
// announcement.
class AccountStore : public account::Store {
 public:
  explicit AccountStore(settings::Store& store) : store_(store) {}
  account::Info Get() override;
  Status Set(const account::Info& info) override;

 private:
  settings::Store& store_;
};

class Store {
 public:
  struct Options {
    std::filesystem::path file;      // "db/settings"
    std::filesystem::path data_dir;  // for the default download folder
    // Seals the tokens; without it tokens are never written (the user is signed out at the
    // next start) rather than stored in the clear.
    const platform::DataProtection* protection = nullptr;
    // Called with the new record after a change by the interface was written
    // (BusSettingsChanged); never with a lock held.
    std::function<void(const Settings&)> on_changed;
  };

  // Reads the file; a missing or empty file is filled with the defaults. A file that cannot
  // be decoded is an error ("could not read settings" logged); a token that cannot be opened
  // only signs the user out.
  static Result<std::unique_ptr<Store>> Open(Options options);

  Settings GetSettings() const;
  // Applies a change from the interface (keys matched without case, weak typing), writes
  // the file and, when that worked, announces the new record. After a failed write the new
  // record stays in force and nothing is announced.
  Status SetSettings(const nlohmann::json& change);
  // Reads the file into the current record.
  Status Read();
  // Writes the whole current record.
  Status Write();
  AccountStore& GetAccountStore() { return account_store_; }

 private:
  friend class AccountStore;
  explicit Store(Options options);
  Status WriteLocked() REQUIRES(update_mutex_);
  Result<nlohmann::json> SealTokens(nlohmann::json record) const;
  // Opens sealed tokens in place; false when one could not be opened.
  bool OpenTokens(nlohmann::json& record) const;

  Options options_;
  storage::ObjectFileStorage file_;
  thread::Mutex update_mutex_;  // serializes changes and file writes
  mutable thread::SharedMutex record_mutex_;
  Settings record_ GUARDED_BY(record_mutex_);
  AccountStore account_store_{*this};
};

}  // namespace pellar::settings
