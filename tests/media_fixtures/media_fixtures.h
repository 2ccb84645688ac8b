#pragma once
// Helpers for tests that make their own audio files: byte files, and Debian's audio tools
// run through the shell.

#include <filesystem>
#include <string>
#include <string_view>

#include "media_fixtures/made_once.h"
#include "testing/temp_dir.h"

namespace pellar::testing {

void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& path);

// The path in single quotes for the shell.
std::string Quote(const std::filesystem::path& path);

// Runs a shell command; true when it exits with 0. Its output is dropped
// unless it fails.
bool Run(const std::string& command);
// Runs a shell command and returns what it printed on standard output.
std::string Output(const std::string& command);

// A short sine tone in the given container, made by ffmpeg from the encoder
// arguments (for example "-c:a libvorbis").
bool MakeTone(const std::filesystem::path& path, const std::string& encoder_args,
              double seconds = 1.0, int sample_rate = 44100);

}  // namespace pellar::testing
