/*
 * Builds release archives from folders, signs them with the tests' key and serves them over plain
 * HTTP. Publish stores version, archive, signature, file name and platform under one mutex. Answer
 * reads them under the same mutex to serve the release record at the latest-release path and the
 * archive at the one download path that names the published platform. Before any Publish every
 * request gets 404.
 */
#include "fakes/release_service.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "lib/archive/archive.h"
#include "lib/openssl/ed25519.h"
#include "lib/openssl/sha1.h"
#include "lib/utils/local_file.h"
#include "testing/temp_dir.h"

namespace pellar::fakes {
namespace {
namespace fs = std::filesystem;

// The whole file in one read: a release holds programs of a few hundred megabytes, which a
// read by the character takes minutes over in the sanitizer build.
Result<std::string> ReadFile(const fs::path& file) {
  // The size cap is the largest size_t, so no file is refused for its size.
  auto bytes = utils::ReadRegularFile(file, std::numeric_limits<size_t>::max());
  if (!bytes) return Fail(bytes.error().wrap("could not read " + file.string()));
  return bytes;
}

constexpr std::string_view kLatestPath = "/api/v1/releases/pellar/beta/latest";
constexpr std::string_view kDownloadPath = "/downloads/latest/";  // and "<platform>/<arch>"

}  // namespace

// A path that is not a folder must be a regular file, and its bytes are returned unchanged.
Result<std::string> ReleaseArchiveOf(const fs::path& release) {
  std::error_code ec;
  if (!fs::is_directory(release, ec)) {
    if (!fs::is_regular_file(release, ec)) return Fail("no such file: " + release.string());
    return ReadFile(release);
  }
  // The top-level names the folder's list gives; none: every entry.
  std::set<std::string> listed;
  // Each non-empty line admits only its first component after normalizing: "lib/x/y.so" admits all
  // of top-level "lib". The list file itself is always admitted.
  if (std::ifstream list(release / "app.bundle"); list) {
    listed.insert("app.bundle");
    for (std::string line; std::getline(list, line);)
      if (!line.empty()) listed.insert(fs::path(line).lexically_normal().begin()->string());
  }
  std::vector<archive::Entry> entries;
  for (auto it = fs::recursive_directory_iterator(release, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(release);
    if (!listed.empty() && !listed.contains(relative.begin()->string())) {
      // An unlisted top-level folder is not descended into, so nothing below it is read.
      if (it.depth() == 0 && it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    const std::string name = relative.generic_string();
    if (it->is_directory()) {
      // Folders are stored with 0755 and files with their own permission bits; other kinds of
      // entry are left out.
      entries.push_back({name, archive::Entry::Kind::kFolder, "", 0755});
    } else if (it->is_regular_file()) {
      const auto perms = static_cast<int>(it->status().permissions() & fs::perms::mask);
      auto bytes = ReadFile(it->path());
      if (!bytes) return Fail(bytes.error());
      entries.push_back({name, archive::Entry::Kind::kFile, std::move(*bytes), perms});
    }
  }
  if (ec) return Fail("could not list " + release.string() + ": " + ec.message());
  // The archive is written uncompressed to a scratch folder and read back as bytes.
  testing::TempDir scratch;
  const fs::path made = scratch / "release.7z";
  if (auto written = archive::Write7z(made, entries, {.store = true}); !written)
    return Fail(written.error().wrap("could not make the release archive"));
  return ReadFile(made);
}

std::string TestReleasePublicKey() { return *openssl::Unhex(kTestReleasePublicKeyHex); }

std::string SignReleaseArchive(std::string_view archive) {
  auto key = openssl::Unhex(kTestReleasePrivateKeyHex);
  // The signature covers the SHA-512 digest of the archive, not its raw bytes.
  auto signature = openssl::SignEd25519(*key, openssl::Sha512(archive));
  return openssl::Hex(*signature);
}

Result<std::unique_ptr<ReleaseService>> ReleaseService::Start(uint16_t port) {
  auto http = HttpServer::Start({.port = port});
  if (!http) return Fail(http.error());
  std::unique_ptr<ReleaseService> service(new ReleaseService(std::move(*http)));
  service->http_->Handle([raw = service.get()](const HttpRequest& r) { return raw->Answer(r); });
  return service;
}

std::string ReleaseService::release_url() const { return url() + std::string(kLatestPath); }

bool ReleaseService::IsDownload(const HttpRequest& request) {
  return request.Path().starts_with(kDownloadPath);
}

void ReleaseService::Publish(std::string version, std::string archive, PublishOptions options) {
  thread::MutexLock lock(mutex_);
  // With bad_signature the signature is of the archive with "x" appended, so it does not verify
  // against the archive served.
  signature_ = SignReleaseArchive(options.bad_signature ? archive + "x" : archive);
  version_ = std::move(version);
  archive_ = std::move(archive);
  file_name_ = std::move(options.file_name);
  platform_ = std::move(options.platform);
}

int ReleaseService::downloads() const {
  thread::MutexLock lock(mutex_);
  return downloads_;
}

HttpReply ReleaseService::Answer(const HttpRequest& request) {
  thread::MutexLock lock(mutex_);
  // The whole answer is built under the mutex, so a concurrent Publish cannot mix two releases in
  // one answer.
  if (!version_) return {.status = 404, .body = "no release"};
  if (request.Path() == kLatestPath) {
    // The record's url is the download prefix without its trailing slash; "/linux/amd64" after it
    // gives the path served below.
    nlohmann::json release = {{"channel", "beta"},
                              {"app_id", "pellar"},
                              {"app_name", "Pellar"},
                              {"app_version", *version_},
                              {"date", "2026-12-16T01:00:00Z"},
                              {"url", url() + "/downloads/latest"},
                              {"published", true},
                              {"signature", signature_}};
    return {.headers = {{"Content-Type", "application/json"}}, .body = release.dump()};
  }
  if (IsDownload(request)) {
    // Only the prefix plus the published platform, such as "/downloads/latest/linux/amd64", serves
    // the archive; another platform gets 404 and is not counted.
    if (request.Path() != std::string(kDownloadPath) + platform_)
      return {.status = 404, .body = "no release for this platform"};
    // Counted when the answer is built, so downloads that a fault later cuts or slows count too; a
    // kStatus fault skips this handler and is not counted.
    ++downloads_;
    HttpReply reply{.headers = {{"Content-Type", "application/octet-stream"}}, .body = archive_};
    // An empty file name leaves Content-Disposition out.
    if (!file_name_.empty())
      reply.headers.emplace_back("Content-Disposition",
                                 "attachment; filename=\"" + file_name_ + "\"");
    return reply;
  }
  return {.status = 404, .body = "not found"};
}

}  // namespace pellar::fakes
