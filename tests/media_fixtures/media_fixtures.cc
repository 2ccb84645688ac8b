/*
 * Helpers the fixtures use to write and read whole files and run shell commands. Quote makes a
 * path one shell word, Output collects a command's standard output, and Run adds the exit status
 * to that output to decide success. MakeTone builds ffmpeg arguments for a sine tone and hands
 * them to MakeWithFfmpeg, so equal tones are made once and copied.
 */
#include "media_fixtures/media_fixtures.h"

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>

namespace pellar::testing {

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), bytes.size());
  // A failed open or write leaves the stream failed, and this throws with the path.
  if (!out) throw std::runtime_error("could not write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives an empty string, not an error.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Quote(const std::filesystem::path& path) {
  std::string quoted = "'";
  // Each ' becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
  for (char c : path.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Output(const std::string& command) {
  // pclose runs when the pointer goes away; a failed popen gives an empty result.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  std::array<char, 4096> buffer;
  while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get()))
    out.append(buffer.data(), n);
  return out;
}

bool Run(const std::string& command) {
  // Standard error is merged in and the exit status is appended last, so only output ending in
  // "exit=0\n" counts as success.
  std::string out = Output("(" + command + ") 2>&1; echo \"exit=$?\"");
  bool ok = out.ends_with("exit=0\n");
  if (!ok) std::cerr << "command failed: " << command << "\n" << out;
  return ok;
}

bool MakeTone(const std::filesystem::path& path, const std::string& encoder_args, double seconds,
              int sample_rate) {
  std::ostringstream args;
  // For example 2 seconds at 44100 gives "-f lavfi -i
  // sine=frequency=440:duration=2:sample_rate=44100 " followed by the encoder arguments.
  args << "-f lavfi -i sine=frequency=440:duration=" << seconds << ":sample_rate=" << sample_rate
       << " " << encoder_args;
  return MakeWithFfmpeg(path, args.str());
}

}  // namespace pellar::testing
