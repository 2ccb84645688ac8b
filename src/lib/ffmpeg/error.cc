#include "lib/ffmpeg/error.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <mutex>

namespace pellar::ffmpeg {

Error ErrorOf(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return Error(text);
}

Status Check(int code) {
  if (code >= 0) return {};
  return std::unexpected(ErrorOf(code));
}

void QuietenLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

}  // namespace pellar::ffmpeg
