#pragma once
// Text forms the engine takes and gives.

#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace pellar::bass {

// UTF-16 little-endian bytes without a byte-order mark; failing with the general error, not
// one of the engine's codes.
pellar::Result<std::string> ConvertUtf8ToUtf16LE(std::string_view text);

// A device name the engine reports, in UTF-8: its character set is guessed for the interface
// languages; the bytes as they are when that gives nothing.
std::string DeviceNameToString(std::string_view bytes);

}  // namespace pellar::bass
