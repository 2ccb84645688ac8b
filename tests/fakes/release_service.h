#pragma once
// The release service's stand-in on 127.0.0.1: the latest release's record and its archive,
// signed with the tests' release key, with the faults of HttpServer (404, cut or slow bodies)
// injectable per path.
//
//   auto releases = fakes::ReleaseService::Start();
//   (*releases)->Publish("0.9.32", archive_bytes);
//   ... Updater over (*releases)->release_url() ...
//   (*releases)->http().Inject({.kind = fakes::HttpFault::Kind::kCutBody, .piece = 10,
//                               .matches = fakes::ReleaseService::IsDownload});

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fakes/http_server.h"
#include "lib/errors/error.h"
#include "lib/thread/mutex.h"

namespace pellar::fakes {

// The tests' release signing key (raw seed, hexadecimal) and its public half, which the
// tests name as the release key (the setting PELLAR_UPDATE_PUBLIC_KEY for a whole program).
inline constexpr std::string_view kTestReleasePrivateKeyHex =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline constexpr std::string_view kTestReleasePublicKeyHex =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// The tests' public release key, raw.
std::string TestReleasePublicKey();

// The hexadecimal signature of an archive's bytes under the tests' key.
std::string SignReleaseArchive(std::string_view archive);

// A 7-Zip archive of a release folder's files by their paths below it: of the entries its
// "app.bundle" names and the list itself when it has one (as a build's folder does), else of
// every file. A path that is no folder is taken as the archive itself.
Result<std::string> ReleaseArchiveOf(const std::filesystem::path& release);

struct PublishOptions {
  std::string file_name;       // the download's Content-Disposition name; "" leaves it out
  bool bad_signature = false;  // sign other bytes than the archive
  // The one "<platform>/<arch>" the archive is for; a download for another is not found.
  std::string platform = "linux/amd64";
};

class ReleaseService {
 public:
  // At `port`, or a free one when 0.
  static Result<std::unique_ptr<ReleaseService>> Start(uint16_t port = 0);

  // The release service's base address ("http://127.0.0.1:port").
  std::string url() const { return http_->url(); }
  // The latest release's look-up address.
  std::string release_url() const;

  // Makes `version` the latest release with the archive's bytes.
  void Publish(std::string version, std::string archive, PublishOptions options = {});
  HttpServer& http() { return *http_; }
  // A request for a release's archive, for whichever platform.
  static bool IsDownload(const HttpRequest& request);
  int downloads() const;

 private:
  explicit ReleaseService(std::unique_ptr<HttpServer> http) : http_(std::move(http)) {}
  HttpReply Answer(const HttpRequest& request);

  std::unique_ptr<HttpServer> http_;
  mutable thread::Mutex mutex_;
  std::optional<std::string> version_ GUARDED_BY(mutex_);
  std::string archive_ GUARDED_BY(mutex_);
  std::string signature_ GUARDED_BY(mutex_);
  std::string file_name_ GUARDED_BY(mutex_);
  std::string platform_ GUARDED_BY(mutex_);
  int downloads_ GUARDED_BY(mutex_) = 0;
};

}  // namespace pellar::fakes
