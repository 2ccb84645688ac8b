/*
 * Reads the image stream whole into memory and POSTs it through the authorized client. It then
 * looks in the JSON reply for an error text or a hash.
 */
#include "artwork/uploader.h"

#include <iterator>

#include <nlohmann/json.hpp>

#include "artwork/service.h"

namespace pellar::artwork {

Uploader::Uploader(const interfaces::AuthorizedClient& http, UploaderOptions options)
    : http_(http), options_(std::move(options)) {}

Result<std::string> Uploader::Upload(std::istream& image) {
  std::string body;
  char buffer[64 << 10];
  // The gcount test keeps the last, partial chunk, on which read fails. The size check after each
  // 64 KiB chunk stops reading soon after the cap.
  while (image.read(buffer, sizeof buffer) || image.gcount() > 0) {
    body.append(buffer, static_cast<size_t>(image.gcount()));
    if (body.size() > options_.max_image_bytes)
      return Fail("could not create artwork upload request: image is too large",
                  ErrorCode::kInvalidArgument);
  }
  // End of stream also sets fail, so only bad marks a read error.
  if (image.bad()) return Fail("could not create artwork upload request: could not read image");

  const Context ctx = Context::WithTimeout(Context::Background(), options_.timeout);
  auto reply = http_.Do(ctx, [&](const std::string& token) {
    return curl::Request{.url = options_.service_url,
                         .method = "POST",
                         .headers = {{"X-Nimb-Access-Token", token}},
                         .body = body,
                         .max_body = 1 << 20};
  });
  if (!reply) return std::unexpected(reply.error());

  // Without exceptions, bad JSON parses to a discarded value, which is not an object.
  const auto json = nlohmann::json::parse(reply->body, nullptr, false);
  if (!json.is_object()) {
    return Fail("could not decode artwork upload response: not a JSON object");
  }
  auto text = [&json](const char* key) {
    auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // A non-empty "error" wins over any hash in the same reply.
  if (std::string error = text("error"); !error.empty()) return Fail(std::move(error));
  if (std::string hash = text("hash"); !hash.empty()) return hash;
  return Fail("hash string is empty");
}

}  // namespace pellar::artwork
