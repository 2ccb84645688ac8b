#include "media_fixtures/unusual_files.h"

#include <cstdint>

#include "media_fixtures/dsd_files.h"
#include "media_fixtures/media_fixtures.h"

namespace pellar::testing {

namespace {

using namespace std::chrono_literals;
using Path = std::filesystem::path;

bool Ffmpeg(const Path& path, const std::string& source, const std::string& encoder_args) {
  return Run("ffmpeg -nostdin -v error -y -f lavfi -i \"" + source + "\" " + encoder_args + " " +
             Quote(path));
}

// Replaces the first `from` in the file with `to`, of the same length.
bool Patch(const Path& path, std::string_view from, std::string_view to) {
  std::string bytes = ReadFile(path);
  auto at = bytes.find(from);
  if (at == std::string::npos || from.size() != to.size()) return false;
  bytes.replace(at, to.size(), to);
  WriteFile(path, bytes);
  return true;
}

// A second of loud noise, then a faint tone: a VBR encoder's first frame has many times the
// stream's average bitrate, so a length guessed from it comes out far too short.
bool MakeVbrWithoutXing(const Path& path) {
  return Ffmpeg(path,
                "aevalsrc=exprs='if(lt(t,1),random(0)*2-1,0.001*sin(440*2*PI*t))':d=20:s=44100",
                "-c:a libmp3lame -q:a 4 -write_xing 0 -id3v2_version 0 -write_id3v1 0");
}

// FFmpeg's AAC encoder ends its mono 22,050 Hz AudioSpecificConfig with the extension that
// marks SBR absent (sync 0x2B7, object type 5, flag 0). Setting the flag and naming 44,100 Hz
// as the extension rate makes it the explicitly signalled HE-AAC stream a Nero encoder
// writes; the sample entry keeps saying 22,050 Hz.
bool MakeHeAac(const Path& path) {
  using namespace std::string_view_literals;
  return Ffmpeg(path, "sine=duration=3:sample_rate=22050", "-c:a aac") &&
         Patch(path, "\x13\x88\x56\xE5\x00"sv, "\x13\x88\x56\xE5\xA0"sv);
}

// The sample rate field of the header (bytes 72-75) as a damaged file holds it.
bool MakeDamagedApe(const Path& path) {
  std::string ape = MakeApe(2.5);
  const std::uint32_t rate = 2'734'688'001u;  // -1,560,279,295 as a signed number
  for (int i = 0; i < 4; ++i) ape[72 + i] = static_cast<char>(rate >> (8 * i));
  WriteFile(path, ape);
  return true;
}

// A ProTracker module: one pattern of 64 rows at the default speed 6 and tempo 125
// (7.68 seconds), a short square wave played once at its first row.
bool MakeModule(const Path& path) {
  auto be16 = [](unsigned value) { return std::string{char(value >> 8), char(value & 0xFF)}; };
  std::string mod = std::string("Tone").append(16, '\0');
  // Sample 1: 16 words long, full volume, looped whole; samples 2-31 empty.
  mod += std::string("square").append(16, '\0') + be16(16) + '\0' + '\x40' + be16(0) + be16(16);
  for (int i = 0; i < 30; ++i)
    mod += std::string(22, '\0') + be16(0) + '\0' + '\0' + be16(0) + be16(1);
  mod += std::string{'\x01', '\x7F'} + std::string(128, '\0') + "M.K.";
  std::string pattern(1024, '\0');
  pattern.replace(0, 4, "\x01\xAC\x10\x00", 4);  // sample 1 at period 428 (C-2)
  mod += pattern + std::string(16, '\x40') + std::string(16, '\xC0');
  WriteFile(path, mod);
  return true;
}

}  // namespace

const std::vector<UnusualFile>& UnusualFiles() {
  static const std::vector<UnusualFile> kFiles = {
      {"vbr-without-xing.mp3", MakeVbrWithoutXing, 20s, 44100, "mp3"},
      {"flac-in-ogg.oga",
       [](const Path& p) { return Ffmpeg(p, "sine=duration=2:sample_rate=44100", "-c:a flac"); },
       2s, 44100, "ogg"},
      {"he-aac.m4a", MakeHeAac, 3s, 44100, "m4a"},
      {"nero.m4a",
       [](const Path& p) {
         return Ffmpeg(p, "sine=duration=2:sample_rate=44100", "-c:a aac -brand mp42");
       },
       2s, 44100, "mp4"},
      {"mpeg-2.5.mp3",
       [](const Path& p) {
         return Ffmpeg(p, "sine=duration=2:sample_rate=8000",
                       "-c:a libmp3lame -id3v2_version 0 -write_id3v1 0");
       },
       2s, 8000, "mp3"},
      {"rf64.wav",
       [](const Path& p) {
         return Ffmpeg(p, "sine=duration=2:sample_rate=44100", "-c:a pcm_s16le -rf64 always");
       },
       2s, 44100, "wav"},
      {"damaged-rate.ape", MakeDamagedApe, 0s, 0, "ape"},
      {"tone.mod", MakeModule, 7s, 48000, std::nullopt},
  };
  return kFiles;
}

}  // namespace pellar::testing
