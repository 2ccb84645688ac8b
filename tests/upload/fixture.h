#pragma once
// The upload against the storage stand-in: a signed-in storage client, a library in a fresh
// SQLite file, a pusher that keeps what it is given, and tagged FLAC files made by ffmpeg.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/driver/sqldriver/sql_driver.h"
#include "db/library/library.h"
#include "fakes/storage_service.h"
#include "fakes/test_certificates.h"
#include "media_fixtures/media_fixtures.h"
#include "qozcloud/client.h"
#include "services/api/v1/records.h"
#include "testing/eventually.h"
#include "testing/library_file.h"
#include "testing/recording_pusher.h"

namespace pellar::upload {

struct Tags {
  std::string title, artist, album;
  int track = 0;
};

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto storage = fakes::FakeStorage::Start();
    ASSERT_TRUE(storage) << storage.error().message();
    storage_ = std::move(*storage);
    client_ = qozcloud::NewClient({.retry_wait_min = std::chrono::milliseconds(1),
                                   .retry_wait_max = std::chrono::milliseconds(2),
                                   .retry_max = 1,
                                   .http = &http_});
    SignIn();
    driver_ = testing::NewLibraryFile(dir_ / "library");
    ASSERT_TRUE(driver_);
    library_ = std::make_unique<library::Library>(*driver_);
  }
  void TearDown() override {
    if (driver_) (void)driver_->Close();
  }

  void SignIn() {
    client_->SetAccountData(
        {.email = "a@b.example",
         .profile = {.clouds = {storage_->host()}, .token = storage_->token()}});
  }

  // A 2-second FLAC tone, made once for the whole test program.
  static const std::filesystem::path& Tone() {
    static const testing::TempDir dir;  // removed at exit
    static const std::filesystem::path tone = [] {
      const auto path = dir / "tone.flac";
      EXPECT_TRUE(testing::MakeTone(path, "-c:a flac", 2.0));
      return path;
    }();
    return tone;
  }

  // The tone with these tags at `path` (folders made); the audio is the same in every copy.
  static std::filesystem::path Tagged(const std::filesystem::path& path, const Tags& tags,
                                      const std::filesystem::path& from = Tone()) {
    std::filesystem::create_directories(path.parent_path());
    std::string command = "ffmpeg -nostdin -v error -y -i " + testing::Quote(from);
    auto add = [&command](const char* key, const std::string& value) {
      if (!value.empty()) command += std::string(" -metadata ") + key + "=" + testing::Quote(value);
    };
    add("title", tags.title);
    add("artist", tags.artist);
    add("album", tags.album);
    if (tags.track) add("track", std::to_string(tags.track));
    command += " -c copy " + testing::Quote(path);
    EXPECT_TRUE(testing::Run(command));
    return path;
  }

  template <class T>
  std::vector<T> All() {
    return testing::All<T>(*driver_);
  }
  std::vector<api::Track> Tracks() { return All<api::Track>(); }
  std::vector<library::UploadItem> Rows() { return All<library::UploadItem>(); }

  // Requests of the stand-in's file server to one path ("/upload", "/check").
  std::vector<fakes::HttpRequest> FileRequests(const std::string& path) {
    std::vector<fakes::HttpRequest> out;
    for (auto& r : storage_->file_server().requests())
      if (r.Path() == path) out.push_back(r);
    return out;
  }
  int SyncCommands() {
    int n = 0;
    for (const auto& c : storage_->commands()) n += c.contains("sync");
    return n;
  }

  testing::TempDir dir_;
  curl::Client http_{{.ca_pem = fakes::SharedTestCertificates().ca_pem,
                      .connect_timeout = pellar::testing::kPatience}};
  std::unique_ptr<fakes::FakeStorage> storage_;
  std::unique_ptr<qozcloud::Client> client_;
  std::unique_ptr<driver::sqldriver::SqlDriver> driver_;
  std::unique_ptr<library::Library> library_;
  testing::RecordingPusher pusher_;
};

}  // namespace pellar::upload
