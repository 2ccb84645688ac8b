#pragma once
// MIDI files rendered by FluidSynth with a General MIDI soundfont, as the MIDI format plug-in
// would play them. Rendering is timed by samples, so the same file always sounds the same.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "decoder.h"

namespace pellar::bassimpl {

// Finds the soundfont; false when there is none, so that the plug-in does not load.
// FluidSynth itself is loaded by the first MIDI file opened (BASS_ERROR_CODEC without it).
bool EnableMidi();
bool MidiEnabled();

// Whether the first bytes of a file are those of a standard MIDI file.
bool IsMidi(std::string_view head);

// Renders a whole MIDI file held in memory.
Decoder::Opened OpenMidi(std::string file, int out_rate);

// A MIDI file: the local file's whole content, or the user stream's read from its start;
// nothing when the source holds something else.
std::optional<std::string> ReadMidiFile(const std::string& path);
std::optional<std::string> ReadMidiFile(const UserSource& source);

}  // namespace pellar::bassimpl
