/*
 * Serves images over HTTP for tests: a POST to the base address with an access token keeps the
 * body under a hash of its bytes, and GET "/get/<hash>" returns it. Start registers Handle with a
 * raw pointer to the object, so the server must stop before the object goes. The image map, the
 * token check and the refusal count are shared by the server's handler and the test thread, all
 * under mutex_. KeepImages and RestoreImages copy the image map to and from a folder of files
 * named by hash, so that a later instance serves the same images.
 */
#include "fakes/artwork_service.h"

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

#include "lib/utils/local_file.h"
#include "storage/file_util.h"

namespace pellar::fakes {

// The object is built before the server so the handler can capture its address; if the server
// fails to start, the unique_ptr frees the object with server_ still null, which the destructor
// allows for.
Result<std::unique_ptr<FakeArtworkService>> FakeArtworkService::Start(bool tls, uint16_t port) {
  std::unique_ptr<FakeArtworkService> fake(new FakeArtworkService);
  auto server = HttpServer::Start({.tls = tls, .port = port});
  if (!server) return Fail(server.error());
  fake->server_ = std::move(*server);
  fake->server_->Handle([f = fake.get()](const HttpRequest& r) { return f->Handle(r); });
  return fake;
}

FakeArtworkService::~FakeArtworkService() {
  if (server_) server_->Stop();  // the handler uses this
}

// A null function turns checking off again, since Handle tests current_ before calling it.
void FakeArtworkService::CheckTokens(std::function<bool(const std::string&)> current) {
  thread::MutexLock lock(mutex_);
  current_ = std::move(current);
}

int FakeArtworkService::refused() const {
  thread::MutexLock lock(mutex_);
  return refused_;
}

void FakeArtworkService::Freeze() {
  // Only GET requests under "/get/" match, so uploads keep being answered.
  server_->Inject({.kind = HttpFault::Kind::kFreeze, .matches = [](const HttpRequest& r) {
                     return r.method == "GET" && r.Path().starts_with("/get/");
                   }});
}

std::map<std::string, std::string> FakeArtworkService::images() const {
  thread::MutexLock lock(mutex_);
  return images_;
}

Status FakeArtworkService::KeepImages(const std::filesystem::path& folder) const {
  std::error_code ec;
  // The folder is made before taking the lock, so a filesystem error returns without holding
  // mutex_.
  std::filesystem::create_directories(folder, ec);
  if (ec) return Fail("could not make " + folder.string() + ": " + ec.message());
  thread::MutexLock lock(mutex_);
  for (const auto& [hash, image] : images_) {
    const std::filesystem::path file = folder / hash;
    // A missing file sets ec, so it is written; a file of the same size is taken as the same image
    // because its name is the image's hash.
    if (std::filesystem::file_size(file, ec) == image.size() && !ec) continue;
    if (Status written = utils::ReplaceFile(file, image, 0644); !written)
      return Fail(written.error());
  }
  return {};
}

Status FakeArtworkService::RestoreImages(const std::filesystem::path& folder) {
  std::map<std::string, std::string> images;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    auto image = storage::ReadWholeFile(it->path());
    if (!image) return Fail(image.error());
    images[it->path().filename().string()] = std::move(*image);
  }
  // A folder that does not exist counts as holding no images.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return Fail("could not list " + folder.string() + ": " + ec.message());
  thread::MutexLock lock(mutex_);
  // std::map::merge leaves an entry whose hash is already held untouched, so images already
  // received win over those read from the folder.
  images_.merge(images);
  return {};
}

HttpReply FakeArtworkService::Handle(const HttpRequest& request) {
  const std::string path = request.Path();
  thread::MutexLock lock(mutex_);
  if (request.method == "GET" && path.starts_with("/get/")) {
    // The five characters of "/get/" are cut off, leaving the hash.
    auto it = images_.find(path.substr(5));
    if (it == images_.end()) return {.status = 404, .body = "no such artwork"};
    return {.headers = {{"Content-Type", "image/jpeg"}}, .body = it->second};
  }
  if (request.method != "POST" || (path != "/" && !path.empty()))
    return {.status = 404, .body = "not found"};
  auto json = [](nlohmann::json answer) {
    return HttpReply{.headers = {{"Content-Type", "application/json"}}, .body = answer.dump()};
  };
  const std::string token = request.Header("X-Nimb-Access-Token");
  // A missing token is answered with status 200 and an error body, not 401, and is not counted in
  // refused_.
  if (token.empty()) return json({{"error", "no access token"}});
  // Both headers must agree: the token must pass current_ and "Authorization" must be exactly
  // "Bearer " followed by the same token.
  if (current_ && (!current_(token) || request.Header("Authorization") != "Bearer " + token)) {
    ++refused_;
    HttpReply refusal = json({{"error", "invalid access token"}});
    refusal.status = 401;
    return refusal;
  }
  if (request.body.empty()) return json({{"error", "no image"}});
  char hash[17];
  // At most 16 hex digits, zero-padded, are written; the array keeps one byte for the terminator.
  std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(request.body));
  // Identical bodies give the same hash and overwrite the same entry.
  images_[hash] = request.body;
  return json({{"hash", hash}});
}

}  // namespace pellar::fakes
