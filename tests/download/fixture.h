#pragma once
// What the download tests share: a library on a fresh SQLite file, an offline cache in a
// temporary folder, the storage stand-in with a signed-in storage client that answers the
// download addresses, and a pusher that keeps every push.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cache/item_cache.h"
#include "db/driver/sqldriver/sql_driver.h"
#include "db/library/library.h"
#include "download/tasks/services.h"
#include "fakes/storage_service.h"
#include "fakes/test_certificates.h"
#include "lib/curl/client.h"
#include "ptypes/hex.h"
#include "ptypes/objectid/objectid.h"
#include "qozcloud/client.h"
#include "services/api/v1/records.h"
#include "testing/eventually.h"
#include "testing/library_file.h"
#include "testing/recording_pusher.h"
#include "testing/temp_dir.h"

namespace pellar::download::testing {

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = pellar::testing::NewLibraryFile(dir_ / "library");
    ASSERT_TRUE(driver_);
    library_ = std::make_unique<library::Library>(*driver_);
    auto offline = cache::ItemCache::Open(dir_ / "offline");
    ASSERT_TRUE(offline) << offline.error().message();
    offline_ = std::move(*offline);
    auto storage = fakes::FakeStorage::Start();
    ASSERT_TRUE(storage) << storage.error().message();
    storage_ = std::move(*storage);
    storage_client_ = qozcloud::NewClient({.retry_wait_min = std::chrono::milliseconds(1),
                                           .retry_wait_max = std::chrono::milliseconds(2),
                                           .retry_max = 1,
                                           .http = &http_});
    storage_client_->SetAccountData(
        {.profile = {.clouds = {storage_->host()}, .token = storage_->token()}});
    services_ = {.library = library_.get(),
                 .offline = [this] { return offline_.get(); },
                 .download_url =
                     [this](const std::string& id) {
                       return storage_client_->DownloadURL(Context::Background(), id);
                     },
                 .http = &http_,
                 .pusher = &pusher_};
  }
  void TearDown() override {
    if (offline_) (void)offline_->Close();
    if (driver_) (void)driver_->Close();
  }

  // A cloud file in the stand-in; its id.
  std::string PutFile(std::string content) {
    return storage_->Put("Music/" + std::to_string(++files_) + ".flac", std::move(content));
  }

  // A record of the cloud file; its id, `id` when one is given.
  template <class R = api::Track>
  std::string Add(const std::string& file_item_id, const std::string& name = "Intro",
                  uint32_t track_number = 3, const std::string& id = {}) {
    R record;
    *record.mutable_id() =
        id.empty() ? objectid::FromOid(objectid::NewOid()) : *ptypes::ObjectIDFromHex(id);
    record.set_fileitemid(file_item_id);
    record.set_name(name);
    record.set_artistname("Artist");
    record.set_albumname("Album");
    record.set_tracknumber(track_number);
    record.set_formatname("flac");
    EXPECT_TRUE(driver_->Create(record));
    return objectid::Hex(record.id());
  }

  // "localId" of every record of the kind by identifier.
  template <class R = api::Track>
  std::map<std::string, std::string> Marks() {
    std::vector<R> rows;
    EXPECT_TRUE(driver_->Find(rows, nullptr));
    std::map<std::string, std::string> marks;
    for (const R& row : rows) marks[objectid::Hex(row.id())] = row.localid();
    return marks;
  }

  // The files below the offline cache's folder, its metadata store left out.
  std::vector<std::string> OfflineFiles() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "offline")) {
      const std::string relative = entry.path().lexically_relative(dir_ / "offline").string();
      if (entry.is_regular_file() && !relative.starts_with(".metadata")) files.push_back(relative);
    }
    return files;
  }

  // The names of the pushes about one record (the "Document" id for "updateLibraryItem").
  std::vector<std::string> About(const std::string& id) {
    std::vector<std::string> names;
    for (const auto& p : pusher_.pushes()) {
      const bool about = p.data.is_string() ? p.data == id : p.data["Document"]["id"] == id;
      if (about) names.push_back(p.cmd.substr(p.cmd.find('.') + 1));
    }
    return names;
  }

  // GET and HEAD requests the file server received.
  size_t FileRequests() { return storage_->file_server().requests().size(); }

  pellar::testing::TempDir dir_;
  curl::Client http_{{.ca_pem = fakes::SharedTestCertificates().ca_pem,
                      .connect_timeout = pellar::testing::kPatience}};
  std::unique_ptr<driver::sqldriver::SqlDriver> driver_;
  std::unique_ptr<library::Library> library_;
  std::unique_ptr<cache::ItemCache> offline_;
  std::unique_ptr<fakes::FakeStorage> storage_;
  std::unique_ptr<qozcloud::Client> storage_client_;
  // Every push is of the kind "library".
  pellar::testing::RecordingPusher pusher_{[](const pellar::testing::RecordingPusher::Pushed& p) {
    EXPECT_TRUE(p.cmd.starts_with("library.")) << p.cmd;
  }};
  tasks::Services services_;
  int files_ = 0;
};

}  // namespace pellar::download::testing
