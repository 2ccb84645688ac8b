#pragma once
// PulseAudio (or PipeWire's Pulse server): the outputs it offers and playback to one of them.
// Without its library both answer as without a server.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bass.h"
#include "sink.h"

namespace pellar::bassimpl {

struct PulseSink {
  std::string name;         // the server's sink name
  std::string description;  // UTF-8, for people
  DWORD type = 0;           // device type of its active port
  bool is_default = false;
};

// The server's sinks, or nothing when no server answers (no autospawn).
std::optional<std::vector<PulseSink>> ListPulseSinks();

// Plays to the named sink, its stream closed while the output rests; null when it cannot be
// opened.
std::unique_ptr<Sink> NewPulseSink(const std::string& sink_name, int rate);

}  // namespace pellar::bassimpl
