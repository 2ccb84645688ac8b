#pragma once
// A stand-in of the Nimb storage service on 127.0.0.1: the JSON commands over HTTPS (trusted
// through SharedTestCertificates()) on an in-memory file store, and the download, upload and
// check addresses it hands out over plain HTTP. Faults and the record of requests come from
// its two HttpServers; `CommandIs` aims a fault at one command.
//
//   auto storage = fakes::FakeStorage::Start();
//   std::string id = (*storage)->Put("Music/Album/01.flac", bytes);
//   client.SetAccountData({.profile = {.clouds = {(*storage)->host()},
//                                      .token = (*storage)->token()}});

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/http_server.h"

namespace pellar::fakes {

struct StoredFile {
  std::string id;
  std::string path;     // in the cloud: "Music/Album/01.flac"
  std::string content;  // empty when the storage keeps no bodies
  int64_t size = 0;
  std::string body_sha1;                    // of what was received, lower-case hexadecimal
  std::string sha1, delta_sha1, data_sha1;  // as the uploader described them
  int64_t data_offset = 0;  // where the audio part starts; a file of the same audio is asked
                            // for its tag part only when this is not 0
  int64_t mod_time = 0;
  int64_t last_change = 0;
  std::string tag_blob;  // the last tag-part blob received
};

struct FakeStorageOptions {
  // Off: an upload keeps only its size, digest and last kilobyte (what a check reads), so a
  // benchmark measures the uploader rather than copies of bodies.
  bool keep_bodies = true;
  // The ports of its JSON and file servers; 0 takes free ones.
  uint16_t port = 0;
  uint16_t file_port = 0;
};

class FakeStorage {
 public:
  static Result<std::unique_ptr<FakeStorage>> Start(FakeStorageOptions options = {});
  ~FakeStorage();

  HttpServer& json_server() { return *json_; }
  HttpServer& file_server() { return *files_; }
  std::string host() const { return json_->host(); }  // a storage host of the account
  std::string token() const { return "storage-token"; }

  // Stores a file as it is and returns its id; `meta` gives its digests and offsets, and with
  // an id it replaces the file of that id (a file changed in the cloud).
  std::string Put(const std::string& path, std::string content, StoredFile meta = {});
  std::optional<StoredFile> Get(const std::string& id) const;
  std::vector<StoredFile> Files() const;

  // The files it holds and its counters as JSON, each file's body kept as the file
  // `bodies`/<id> (written unless one of its size is there). Restore takes them back into a
  // stand-in that holds no files yet, and removes the bodies of files no longer held; the
  // last tag-part blobs are not kept.
  Result<nlohmann::json> State(const std::filesystem::path& bodies) const;
  Status Restore(const nlohmann::json& state, const std::filesystem::path& bodies);

  // The JSON commands received, in order.
  std::vector<nlohmann::json> commands() const;

  // For HttpFault::matches: the requests of one JSON command ("syncUpstream", "download" ...).
  static std::function<bool(const HttpRequest&)> CommandIs(std::string command);

  struct Impl;

 private:
  FakeStorage() = default;
  HttpReply Command(const HttpRequest& request);
  HttpReply FileRequest(const HttpRequest& request);
  std::unique_ptr<HttpServer> json_;
  std::unique_ptr<HttpServer> files_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pellar::fakes
