#include "audioengine/bass/text.h"

#include "audioengine/bass/diagnostics.h"
#include "lib/encoding/encoding.h"
#include "lib/iconv/converter.h"

namespace pellar::bass {

pellar::Result<std::string> ConvertUtf8ToUtf16LE(std::string_view text) {
  auto converter = iconv::Converter::Open("UTF-8", "UTF-16LE", iconv::OnInvalid::kFail);
  if (!converter) return Fail(converter.error());
  return converter->Convert(text);
}

std::string DeviceNameToString(std::string_view bytes) {
  auto converted = encoding::ConvertToUTF8(bytes);
  if (!converted) {
    Diagnostic("could not decode audio device name: " + converted.error().message());
    return std::string(bytes);
  }
  return converted->empty() ? std::string(bytes) : std::move(*converted);
}

}  // namespace pellar::bass
