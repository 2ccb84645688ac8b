/*
 * Describes the engine's output devices by index. GetDeviceInfo converts one engine record, and
 * the list and the default search walk upward from index 1 until an error.
 */
#include "audioengine/bass/devices.h"

#include "audioengine/bass/text.h"
#include "bass.h"

namespace pellar::bass {
namespace {

constexpr int kLastIndex = 254;

}  // namespace

Result<DeviceInfo> GetDeviceInfo(uint8_t index) {
  BASS_DEVICEINFO native{};
  BASS_GetDeviceInfo(index, &native);
  if (auto error = LastError()) return std::unexpected(std::move(*error));
  // The type bits of the flags decide has_jack: headphones or a headset.
  DWORD type = native.flags & BASS_DEVICE_TYPE_MASK;
  return DeviceInfo{
      .enabled = (native.flags & BASS_DEVICE_ENABLED) != 0,
      .is_default = (native.flags & BASS_DEVICE_DEFAULT) != 0,
      .initialized = (native.flags & BASS_DEVICE_INIT) != 0,
      .device_index = index,
      .name = DeviceNameToString(native.name ? native.name : ""),
      .driver = native.driver ? native.driver : "",
      .has_jack = type == BASS_DEVICE_TYPE_HEADPHONES || type == BASS_DEVICE_TYPE_HEADSET,
  };
}

Result<DeviceInfo> GetDefaultDeviceInfo() {
  // The engine's default-device option is turned off before the walk, the same setting Init
  // applies.
  BASS_SetConfig(BASS_CONFIG_DEV_DEFAULT, 0);
  for (int index = 1; index <= kLastIndex; ++index) {
    auto info = GetDeviceInfo(static_cast<uint8_t>(index));
    // Any error, including running past the last device, ends the search with that error. So
    // "default device not found" needs all 254 indices to describe a device, none flagged default.
    if (!info || info->is_default) return info;
  }
  return std::unexpected(BassError(-1, "default device not found"));
}

std::vector<DeviceInfo> GetDeviceInfoList() {
  BASS_SetConfig(BASS_CONFIG_DEV_DEFAULT, 0);
  std::vector<DeviceInfo> devices;
  for (int index = 1; index <= kLastIndex; ++index) {
    auto info = GetDeviceInfo(static_cast<uint8_t>(index));
    if (!info) break;
    devices.push_back(std::move(*info));
  }
  return devices;
}

}  // namespace pellar::bass
