#pragma once
// A sound output as the interface sees it.

#include <cstdint>
#include <optional>
#include <string>

namespace pellar::device {

// The interface receives these under exactly these field names.
struct Device {
  uint32_t AudioDeviceID = 0;
  std::string Name;
  std::string DeviceUID;
  uint32_t SampleRate = 0;  // 44100 on the record the output is initialised with
  uint8_t BassDeviceIndex = 0;
  int ChannelsCount = 0;
  bool IsCurrent = false;  // the engine's current device
  bool HasJack = false;    // headphones or a headset
  bool IsOutput = false;
  bool IsAirplay = false;
  bool IsBuiltIn = false;
  bool IsSystemDefault = false;
  bool SupportsSampleRateSwitching = false;
  bool IsExternal = false;

  bool IsJackConnected() const { return HasJack; }
};

// The device at that engine index; nothing past the last device (silently) or when it cannot
// be described (with a diagnostic line).
std::optional<Device> NewDevice(uint8_t index);

}  // namespace pellar::device
