/*
 * Keeps the engine binding in an atomic shared pointer and wraps global engine calls. Init loads
 * the format plug-ins once per process, stops and frees a running engine, stores an empty binding
 * and opens the device. Bind must come after Init, because Init replaces whatever Bind installed.
 */
#include "audioengine/bass/engine.h"

#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "audioengine/bass/diagnostics.h"
#include "bass.h"

namespace pellar::bass {
namespace {

// The format plug-ins of the running system, in loading order, by bare file name.
#if defined(_WIN32)
constexpr std::array<std::string_view, 14> kPlugins = {
    "bass_aac.dll", "bass_ac3.dll", "bass_ape.dll", "bass_mpc.dll", "bass_spx.dll",
    "bass_tta.dll", "bassalac.dll", "bassdsd.dll",  "bassflac.dll", "basshls.dll",
    "bassmidi.dll", "bassopus.dll", "basswebm.dll", "basswv.dll"};
#elif defined(__APPLE__)
constexpr std::array<std::string_view, 12> kPlugins = {
    "libbass_ac3.dylib", "libbass_ape.dylib", "libbass_mpc.dylib", "libbass_spx.dylib",
    "libbass_tta.dylib", "libbassdsd.dylib",  "libbassflac.dylib", "libbasshls.dylib",
    "libbassmidi.dylib", "libbassopus.dylib", "libbasswebm.dylib", "libbasswv.dylib"};
#else
constexpr std::array<std::string_view, 14> kPlugins = {
    "libbass_aac.so", "libbass_ac3.so", "libbass_ape.so", "libbass_mpc.so", "libbass_spx.so",
    "libbass_tta.so", "libbassalac.so", "libbassdsd.so",  "libbassflac.so", "libbasshls.so",
    "libbassmidi.so", "libbassopus.so", "libbasswebm.so", "libbasswv.so"};
#endif

// The pointer is created with new and never destroyed, so callbacks that arrive during static
// destruction can still load it.
std::atomic<std::shared_ptr<const BASS>>& Current() {
  static auto* current = new std::atomic<std::shared_ptr<const BASS>>;  // syncs may come late
  return *current;
}

void LoadPlugins() {
  // A plug-in that fails to load is only written as a diagnostic; loading goes on with the rest,
  // and Init does not fail.
  for (std::string_view name : kPlugins)
    if (auto loaded = PluginLoad(name); !loaded)
      Diagnostic("BASS plugin (" + std::string(name) + ") load error: " + loaded.error().Message());
}

}  // namespace

// Each reader gets its own reference, so a binding stays alive while in use even after Bind or
// Init replaces it.
std::shared_ptr<const BASS> Engine() { return Current().load(); }

void Bind(BassEventHandler event_handler, std::shared_ptr<Streamer> streamer) {
  Current().store(
      std::make_shared<const BASS>(BASS{std::move(event_handler), std::move(streamer)}));
}

Status Init(uint8_t device, uint32_t frequency) {
  static std::once_flag plugins;
  std::call_once(plugins, LoadPlugins);
  // The stop and free happen only when a binding exists; their failures are written as diagnostics
  // and initialisation carries on.
  if (Engine()) {
    if (auto stopped = Stop(); !stopped)
      Diagnostic("could not stop BASS: " + stopped.error().Message());
    if (auto freed = Free(); !freed) Diagnostic("could not free BASS: " + freed.error().Message());
  }
  // This drops any handler and streamer bound before, so Bind has to be called again after Init.
  Current().store(std::make_shared<const BASS>());
  BASS_SetConfig(BASS_CONFIG_UNICODE, 1);
  BASS_SetConfig(BASS_CONFIG_DEV_DEFAULT, 0);
  BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 2);
  // The config calls above are not checked; the returned status is this call's alone.
  BASS_Init(device, frequency, BASS_DEVICE_STEREO | BASS_DEVICE_LATENCY, nullptr, nullptr);
  return LastStatus();
}

Status Start() {
  BASS_Start();
  return LastStatus();
}

Status Stop() {
  BASS_Stop();
  return LastStatus();
}

Status Free() {
  BASS_Free();
  return LastStatus();
}

Result<uint8_t> GetCurrentDevice() {
  DWORD device = BASS_GetDevice();
  if (auto error = LastError()) return std::unexpected(std::move(*error));
  // Only the low byte of the device number is kept.
  return static_cast<uint8_t>(device & 0xFF);
}

Status SetDevice(uint8_t device) {
  BASS_SetDevice(device);
  return LastStatus();
}

Result<uint32_t> PluginLoad(std::string_view path) {
  // The name is copied so that the engine receives a zero-terminated string.
  std::string native(path);  // zero-terminated
  HPLUGIN plugin = BASS_PluginLoad(native.c_str(), 0);
  if (auto error = LastError()) return std::unexpected(std::move(*error));
  return plugin;
}

}  // namespace pellar::bass
