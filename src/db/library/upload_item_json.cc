#include "db/library/upload_item_json.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>

namespace pellar::library {

namespace {

std::string Rfc3339(int64_t unix_nanoseconds) {
  using namespace std::chrono;
  const sys_time<nanoseconds> time{nanoseconds(unix_nanoseconds)};
  const auto seconds = floor<std::chrono::seconds>(time);
  std::string text = fmt::format("{:%Y-%m-%dT%H:%M:%S}", seconds);
  const int64_t fraction = (time - seconds).count();
  if (fraction != 0) {
    std::string digits = fmt::format("{:09d}", fraction);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text + "Z";
}

}  // namespace

nlohmann::json UploadItemJSON(const UploadItem& item) {
  nlohmann::json json = {
      {"id", std::to_string(item.id())},
      {"rootDir", item.root_dir()},
      {"filePath", item.file_path()},
      {"fileSize", item.file_size()},
      {"artist", item.artist()},
      {"album", item.album()},
      {"track", item.track()},
      {"isAlbum", item.is_album()},
      {"priority", static_cast<int>(item.priority())},
      {"error", item.error()},
  };
  if (item.timestamp() != 0) json["timestamp"] = Rfc3339(item.timestamp());
  json["retries"] = item.retries();
  json["status"] = static_cast<int>(item.status());
  json["retriable"] = item.retriable();
  return json;
}

}  // namespace pellar::library
