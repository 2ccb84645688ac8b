#pragma once
// The one process-wide engine object, the output's lifecycle and the format plug-ins.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "audioengine/bass/error.h"
#include "audioengine/bass/streamer.h"

namespace pellar::bass {

// Receives the engine's events (code, channel, data) on the engine's threads.
using BassEventHandler = std::function<void(uint32_t code, uint32_t channel, uint32_t data)>;

// Published whole: the engine's threads read both fields of one object, never a half-bound one.
struct BASS {
  BassEventHandler event_handler;
  std::shared_ptr<Streamer> streamer;  // the custom-stream factory
};

// The current engine object; null before the first Init.
std::shared_ptr<const BASS> Engine();
// Replaces the engine object by one holding both fields (the player binds after each Init).
void Bind(BassEventHandler event_handler, std::shared_ptr<Streamer> streamer);

// (Re)initialises the output on `device` at `frequency` Hz: an existing output is stopped and
// freed first and the engine object replaced by an empty one. An output that is already
// initialised gives code 14. The format plug-ins are loaded before the first Init.
Status Init(uint8_t device, uint32_t frequency);
Status Start();
Status Stop();
Status Free();

Result<uint8_t> GetCurrentDevice();
Status SetDevice(uint8_t device);

Result<uint32_t> PluginLoad(std::string_view path);

}  // namespace pellar::bass
