#pragma once
// A sound output as the interface sees it.

#include <cstdint>
#include <optional>
#include <string>

namespace pellar::device {

// The interface receives these under its own keys ("AudioDeviceID", "Name", ...), which the
// player's device commands write.
struct Device {
  uint32_t audio_device_id = 0;
  std::string name;
  std::string device_uid;
  uint32_t sample_rate = 0;  // 44100 on the record the output is initialised with
  uint8_t bass_device_index = 0;
  int channels_count = 0;
  bool is_current = false;  // the engine's current device
  bool has_jack = false;    // headphones or a headset
  bool is_output = false;
  bool is_airplay = false;
  bool is_built_in = false;
  bool is_system_default = false;
  bool supports_sample_rate_switching = false;
  bool is_external = false;

  bool IsJackConnected() const { return has_jack; }
};

// The device at that engine index; nothing past the last device (silently) or when it cannot
// be described (with a diagnostic line).
std::optional<Device> NewDevice(uint8_t index);

}  // namespace pellar::device
