/*
 * Converts text between UTF-8 and the encodings the engine takes and reports.
 */
#include "audioengine/bass/text.h"

#include "lib/encoding/encoding.h"
#include "lib/iconv/converter.h"

namespace pellar::bass {

pellar::Result<std::string> ConvertUtf8ToUtf16LE(std::string_view text) {
  auto converter = iconv::Converter::Open("UTF-8", "UTF-16LE", iconv::OnInvalid::kFail);
  // Failing to open the converter is returned as the general error.
  if (!converter) return Fail(converter.error());
  return converter->Convert(text);
}

std::string DeviceNameToString(std::string_view bytes) {
  std::string converted = encoding::ConvertToUTF8(bytes);
  // When the conversion gives an empty string, the raw bytes are returned instead; an empty input
  // comes back empty either way.
  return converted.empty() ? std::string(bytes) : converted;
}

}  // namespace pellar::bass
