/*
 * Builds one Device record for an engine index from the engine's device information. It fills the
 * name, the default and jack flags, and whether the index is the engine's current device; every
 * other field keeps its default.
 */
#include "audioengine/device/device.h"

#include "audioengine/bass/devices.h"
#include "audioengine/bass/diagnostics.h"
#include "audioengine/bass/engine.h"
#include "bass.h"

namespace pellar::device {

std::optional<Device> NewDevice(uint8_t index) {
  Device device{.bass_device_index = index};
  auto info = bass::GetDeviceInfo(index);
  if (!info) {
    // BASS_ERROR_DEVICE is the expected answer past the last index, so only other failures are
    // written out.
    if (!info.error().Is(BASS_ERROR_DEVICE))
      bass::Diagnostic("could not get device info: " + info.error().Message() + "\n");
    return std::nullopt;
  }
  device.name = info->name;
  device.is_system_default = info->is_default;
  device.has_jack = info->has_jack;
  auto current = bass::GetCurrentDevice();  // with no output initialised no device is current
  // When the current device cannot be read, is_current stays false.
  device.is_current = current && *current == index;
  return device;
}

}  // namespace pellar::device
