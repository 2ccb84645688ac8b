#pragma once
// Lists the sound outputs and (re)initialises the engine's output on one of them. Keeps no
// device records between calls and holds no lock.

#include <functional>
#include <vector>

#include "audioengine/bass/error.h"
#include "audioengine/device/device.h"

namespace pellar::device {

// Receives one value; for the engine events 15, 16 and 17, which nothing raises here.
using EventHandler = std::function<void(uint32_t)>;

class Manager {
 public:
  // Initialises the output on the system's default device, else on the no-sound device 0; a
  // failure is reported as a diagnostic and the manager is made all the same.
  static Manager NewManager();

  // The devices from index 1 up to the first that cannot be described, in index order.
  std::vector<Device> DeviceList() const;
  bass::Result<Device> DefaultOutputDevice() const;
  bass::Result<Device> CurrentOutputDevice() const;
  // Nothing for the current device; otherwise the output is initialised on `device`.
  bass::Status SetOutputDevice(Device device) const;

  bass::Status OnDeviceListChanged(EventHandler handler);
  bass::Status OnJackIsConnected(EventHandler handler);
  bass::Status OnAudioServiceRestarted(EventHandler handler);

 private:
  Manager() = default;
  bass::Status InitBass(Device& device) const;

  EventHandler on_device_list_changed_;
  EventHandler on_jack_is_connected_;
  EventHandler on_audio_service_restarted_;
};

}  // namespace pellar::device
