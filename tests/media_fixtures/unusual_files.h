#pragma once
// Small audio files whose properties or signatures readers get wrong, made at test time by
// ffmpeg (some patched afterwards), each with what it really holds.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::testing {

struct UnusualFile {
  std::string name;  // the file's name, its extension included
  std::function<bool(const std::filesystem::path&)> make;
  std::chrono::seconds length;                // whole seconds of audio; 0 when unknowable
  int samplerate;                             // the rate it plays at; 0 when unknowable
  std::optional<std::string_view> signature;  // the content type its first bytes carry
};

// A VBR MP3 without a Xing header, an Ogg FLAC, an HE-AAC M4A, an "mp42" M4A, an MPEG-2.5
// MP3, an RF64 WAV, a Monkey's Audio file with a damaged sample rate and tracker modules
// (ProTracker, Scream Tracker 3, Impulse Tracker).
const std::vector<UnusualFile>& UnusualFiles();

}  // namespace pellar::testing
