/*
 * Lists sound outputs as Device records and initialises the engine's output on one of them.
 * NewManager picks the default device, or device 0 when the default cannot be read, and passes it
 * to InitBass. InitBass fills in a sample rate, calls Init, then selects the device. The three
 * handler setters only store the handlers they are given.
 */
#include "audioengine/device/manager.h"

#include "audioengine/bass/devices.h"
#include "audioengine/bass/diagnostics.h"
#include "audioengine/bass/engine.h"
#include "bass.h"

namespace pellar::device {
namespace {

// This rate is used whenever a record carries a sample rate of 0.
constexpr uint32_t kSampleRate = 44100;

}  // namespace

Manager Manager::NewManager() {
  Manager manager;
  auto device = manager.DefaultOutputDevice();
  // A failed default lookup falls back to index 0; if index 0 cannot be described either, nothing
  // is initialised.
  std::optional<Device> chosen = device ? std::optional(*device) : NewDevice(0);
  if (!chosen || !manager.InitBass(*chosen)) bass::Diagnostic("could not initialize BASS");
  return manager;
}

bass::Status Manager::InitBass(Device& device) const {
  // This writes to the caller's record, so a record with rate 0 goes into Init with 44100.
  if (device.sample_rate == 0) device.sample_rate = kSampleRate;
  // An "already initialized" answer is accepted so that the device can still be selected. Any
  // other Init failure is returned before SetDevice is called.
  if (auto init = bass::Init(device.bass_device_index, device.sample_rate);
      !init && !init.error().Is(BASS_ERROR_ALREADY))
    return init;
  return bass::SetDevice(device.bass_device_index);
}

std::vector<Device> Manager::DeviceList() const {
  std::vector<Device> devices;
  // A device that NewDevice cannot describe is left out, and the loop carries on with the next
  // one.
  for (const bass::DeviceInfo& info : bass::GetDeviceInfoList())
    if (auto device = NewDevice(info.device_index)) devices.push_back(std::move(*device));
  return devices;
}

bass::Result<Device> Manager::DefaultOutputDevice() const {
  auto info = bass::GetDefaultDeviceInfo();
  if (!info) return std::unexpected(info.error());
  auto device = NewDevice(info->device_index);
  // A default index that cannot be described is reported as the engine's device error, using that
  // code's message from the table.
  if (!device)
    return std::unexpected(bass::BassError(BASS_ERROR_DEVICE, bass::MessageOf(BASS_ERROR_DEVICE)));
  return *device;
}

bass::Result<Device> Manager::CurrentOutputDevice() const {
  auto index = bass::GetCurrentDevice();
  if (!index) return std::unexpected(index.error());
  auto device = NewDevice(*index);
  // The same mapping applies here: a current index that cannot be described gives the device
  // error.
  if (!device)
    return std::unexpected(bass::BassError(BASS_ERROR_DEVICE, bass::MessageOf(BASS_ERROR_DEVICE)));
  return *device;
}

bass::Status Manager::SetOutputDevice(Device device) const {
  // The decision rests only on the record's is_current flag; no engine call is made.
  if (device.is_current) return {};
  return InitBass(device);
}

bass::Status Manager::OnDeviceListChanged(EventHandler handler) {
  // The handler is only stored, and success is always returned.
  on_device_list_changed_ = std::move(handler);
  return {};
}

bass::Status Manager::OnJackIsConnected(EventHandler handler) {
  on_jack_is_connected_ = std::move(handler);
  return {};
}

bass::Status Manager::OnAudioServiceRestarted(EventHandler handler) {
  on_audio_service_restarted_ = std::move(handler);
  return {};
}

}  // namespace pellar::device
