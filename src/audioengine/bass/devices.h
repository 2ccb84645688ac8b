#pragma once
// The engine's output devices. Index 0 is the no-sound device and is never listed.

#include <cstdint>
#include <string>
#include <vector>

#include "audioengine/bass/error.h"

namespace pellar::bass {

struct DeviceInfo {
  bool enabled = false;
  bool is_default = false;
  bool initialized = false;
  uint8_t device_index = 0;
  std::string name;  // UTF-8, its character set guessed when the engine gives another
  std::string driver;
  bool has_jack = false;  // headphones or a headset
};

// "illegal device number" (code 23) past the last device.
Result<DeviceInfo> GetDeviceInfo(uint8_t index);
// The first device flagged default; the first error of the search, or "default device not
// found" when none of 254 devices is.
Result<DeviceInfo> GetDefaultDeviceInfo();
// The devices from index 1 up to the first that cannot be described.
std::vector<DeviceInfo> GetDeviceInfoList();

}  // namespace pellar::bass
