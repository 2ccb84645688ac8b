/*
 * Turns the engine's numeric error codes into BassError values by looking each one up in a fixed
 * table of the engine's own messages. LastError reads the calling thread's last code once and
 * gives nothing when the table has no message for it. LastStatus turns that result into a failed
 * Status, or into success when there is no error.
 */
#include "audioengine/bass/error.h"

#include <array>
#include <utility>

#include "bass.h"

namespace pellar::bass {
namespace {

// Code 0 has no entry, so it maps to no message. The entry -1 covers the engine's catch-all
// failure, and the size 36 must equal the number of entries listed.
constexpr std::array<std::pair<int, std::string_view>, 36> kErrors = {{
    {1, "memory error"},
    {2, "can't open the file"},
    {3, "can't find a free/valid driver"},
    {4, "the sample buffer was lost"},
    {5, "invalid handle"},
    {6, "unsupported sample format"},
    {7, "invalid position"},
    {8, "BASS_Init has not been successfully called"},
    {9, "BASS_Start has not been successfully called"},
    {10, "SSL/HTTPS support isn't available"},
    {14, "already initialized/paused/whatever"},
    {18, "can't get a free channel"},
    {19, "an illegal type was specified"},
    {20, "an illegal parameter was specified"},
    {21, "no 3D support"},
    {22, "no EAX support"},
    {23, "illegal device number"},
    {24, "not playing"},
    {25, "illegal sample rate"},
    {27, "the stream is not a file stream"},
    {29, "no hardware voices available"},
    {31, "the MOD music has no sequence data"},
    {32, "no internet connection could be opened"},
    {33, "couldn't create the file"},
    {34, "effects are not available"},
    {37, "requested data is not available"},
    {38, "the channel is/isn't a 'decoding channel'"},
    {39, "a sufficient DirectX version is not installed"},
    {40, "connection timedout"},
    {41, "unsupported file format"},
    {42, "unavailable speaker"},
    {43, "invalid BASS version (used by add-ons)"},
    {44, "codec is not available/supported"},
    {45, "the channel/file has ended"},
    {46, "the device is busy"},
    {-1, "some other mystery problem"},
}};

}  // namespace

std::string_view MessageOf(int code) {
  // This is a linear scan in table order, and the first entry with an equal code wins.
  for (const auto& [known, message] : kErrors)
    if (known == code) return message;
  // An empty view means the code is unknown; LastError reads it as "no error".
  return {};
}

std::optional<BassError> LastError() {
  // The engine's error code is read once here; a later engine call on this thread would overwrite
  // it.
  int code = BASS_ErrorGetCode();
  std::string_view message = MessageOf(code);
  // Success (0) and any code missing from the table, such as 11 or 12, both end here with no
  // error.
  if (message.empty()) return std::nullopt;
  // The message view is copied into the BassError's own string, so the error does not depend on
  // the table's storage.
  return BassError(code, message);
}

Status LastStatus() {
  if (auto error = LastError()) return std::unexpected(std::move(*error));
  return {};
}

}  // namespace pellar::bass
