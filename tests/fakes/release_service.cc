#include "fakes/release_service.h"

#include <nlohmann/json.hpp>
#include "lib/openssl/ed25519.h"
#include "lib/openssl/sha1.h"

namespace pellar::fakes {
namespace {

constexpr std::string_view kLatestPath = "/api/v1/releases/pellar/beta/latest";
constexpr std::string_view kDownloadPath = "/downloads/latest/";  // and "<platform>/<arch>"

}  // namespace

std::string TestReleasePublicKey() { return *openssl::Unhex(kTestReleasePublicKeyHex); }

std::string SignReleaseArchive(std::string_view archive) {
  auto key = openssl::Unhex(kTestReleasePrivateKeyHex);
  auto signature = openssl::SignEd25519(*key, openssl::Sha512(archive));
  return openssl::Hex(*signature);
}

Result<std::unique_ptr<ReleaseService>> ReleaseService::Start() {
  auto http = HttpServer::Start();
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
  if (!version_) return {.status = 404, .body = "no release"};
  if (request.Path() == kLatestPath) {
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
    if (request.Path() != std::string(kDownloadPath) + platform_)
      return {.status = 404, .body = "no release for this platform"};
    ++downloads_;
    HttpReply reply{.headers = {{"Content-Type", "application/octet-stream"}}, .body = archive_};
    if (!file_name_.empty())
      reply.headers.emplace_back("Content-Disposition",
                                 "attachment; filename=\"" + file_name_ + "\"");
    return reply;
  }
  return {.status = 404, .body = "not found"};
}

}  // namespace pellar::fakes
