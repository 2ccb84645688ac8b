#include "lib/ffmpeg/error.h"

#include <mutex>

#include "lib/ffmpeg/library.h"

namespace pellar::ffmpeg {

Error ErrorOf(int code) {
  // A code comes from a call of FFmpeg, so its utility library is loaded.
  auto util = dynlib::Loaded<AvUtil>();
  if (!util) return Error("FFmpeg error " + std::to_string(code));
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  (*util)->av_strerror(code, text, sizeof text);
  return Error(text);
}

Status Check(int code) {
  if (code >= 0) return {};
  return std::unexpected(ErrorOf(code));
}

void QuietenLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (auto util = dynlib::Loaded<AvUtil>()) (*util)->av_log_set_level(AV_LOG_FATAL);
  });
}

}  // namespace pellar::ffmpeg
