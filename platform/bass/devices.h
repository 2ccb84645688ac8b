#pragma once
// The table of output devices. Index 0 is "No sound"; the others are the virtual devices of
// PELLAR_BASS_DEVICES (for tests: "Speakers:speakers:default;Phones:headphones") or else the
// sound server's outputs. Indexes stay stable for the life of the process: a device that
// goes away keeps its index with its enabled flag cleared.

#include <deque>
#include <optional>
#include <string>

#include "bass.h"
#include "lib/thread/mutex.h"

namespace pellar::bassimpl {

enum class Backend { kNull, kPulse };

struct DeviceDescription {
  const char* name;    // stable for the life of the process
  const char* driver;  // the same
  DWORD flags;         // enabled, default and type; the initialised flag is the engine's
  Backend backend;
};

class DeviceTable {
 public:
  // Looking at index 1 (the start of every listing) refreshes the sound server's devices.
  std::optional<DeviceDescription> Describe(DWORD index);
  // Replaces the list by virtual devices; only while no output is initialised.
  void UseVirtualDevices(const std::string& list);

 private:
  struct Device {
    std::string name, driver;
    DWORD type = 0;
    bool enabled = true, is_default = false;
    Backend backend = Backend::kNull;
  };
  // Loads the list on the first call (true); later calls do nothing (false).
  bool LoadLocked() REQUIRES(mu_);
  void UseVirtualLocked(const std::string& list) REQUIRES(mu_);
  void RefreshServerLocked() REQUIRES(mu_);

  thread::Mutex mu_;
  // A deque, so names keep their addresses as devices are added.
  std::deque<Device> devices_ GUARDED_BY(mu_);
  bool loaded_ GUARDED_BY(mu_) = false;
  bool virtual_ GUARDED_BY(mu_) = false;
};

}  // namespace pellar::bassimpl
