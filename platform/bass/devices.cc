/*
 * Keeps the output device list behind DeviceTable's lock. The first Describe loads it once, either
 * from the virtual list in PELLAR_BASS_DEVICES or from the sound server after the "No sound"
 * entry. Later looks at index 1 ask the server again, unless the list is virtual. A refresh clears
 * enabled on every entry past 0, then sets it again for each sink still listed, matched by driver
 * name, so no entry ever moves.
 */
#include "devices.h"

#include <cstdlib>
#include <sstream>

#include "pulse.h"

namespace pellar::bassimpl {
namespace {

// Any word not listed here, including an empty one, gives type 0.
DWORD TypeFromWord(const std::string& word) {
  if (word == "speakers") return BASS_DEVICE_TYPE_SPEAKERS;
  if (word == "line") return BASS_DEVICE_TYPE_LINE;
  if (word == "headphones") return BASS_DEVICE_TYPE_HEADPHONES;
  if (word == "headset") return BASS_DEVICE_TYPE_HEADSET;
  return 0;
}

}  // namespace

std::optional<DeviceDescription> DeviceTable::Describe(DWORD index) {
  thread::MutexLock lock(mu_);
  // The first look loads the list from the server: it is not asked twice in a row.
  if (!LoadLocked() && index == 1 && !virtual_) RefreshServerLocked();
  if (index >= devices_.size()) return std::nullopt;
  const Device& d = devices_[index];
  DWORD flags =
      d.type | (d.enabled ? BASS_DEVICE_ENABLED : 0) | (d.is_default ? BASS_DEVICE_DEFAULT : 0);
  // The pointers stay valid because the deque's existing elements never move and no entry is ever
  // removed outside UseVirtualLocked.
  return DeviceDescription{d.name.c_str(), d.driver.c_str(), flags, d.backend};
}

void DeviceTable::UseVirtualDevices(const std::string& list) {
  thread::MutexLock lock(mu_);
  UseVirtualLocked(list);
}

void DeviceTable::UseVirtualLocked(const std::string& list) {
  devices_.clear();
  devices_.push_back({"No sound", "", 0, true, false, Backend::kNull});
  std::stringstream entries(list);
  std::string entry;
  while (std::getline(entries, entry, ';')) {
    if (entry.empty()) continue;
    std::stringstream parts(entry);
    std::string name, type, flag;
    std::getline(parts, name, ':');
    std::getline(parts, type, ':');
    std::getline(parts, flag, ':');
    // The driver counts from 1, since "No sound" is already present: "A;B" gives "virtual1" and
    // "virtual2". A missing type or flag field stays empty, giving type 0 and not default.
    devices_.push_back({name, "virtual" + std::to_string(devices_.size()), TypeFromWord(type), true,
                        flag == "default", Backend::kNull});
  }
  loaded_ = virtual_ = true;
}

bool DeviceTable::LoadLocked() {
  if (loaded_) return false;
  if (const char* list = std::getenv("PELLAR_BASS_DEVICES")) {
    UseVirtualLocked(list);
    return true;
  }
  loaded_ = true;
  devices_.push_back({"No sound", "", 0, true, false, Backend::kNull});
  RefreshServerLocked();
  return true;
}

void DeviceTable::RefreshServerLocked() {
  auto sinks = ListPulseSinks();
  // Disabled first, so a failed listing leaves every server device disabled.
  for (size_t i = 1; i < devices_.size(); ++i) devices_[i].enabled = false;
  if (!sinks) return;
  for (const PulseSink& sink : *sinks) {
    Device* known = nullptr;
    for (size_t i = 1; i < devices_.size(); ++i)
      if (devices_[i].driver == sink.name) known = &devices_[i];
    if (!known) {
      devices_.push_back({sink.description, sink.name, 0, true, false, Backend::kPulse});
      known = &devices_.back();
    }
    known->enabled = true;
    known->is_default = sink.is_default;
    known->type = sink.type;
  }
}

}  // namespace pellar::bassimpl
