#include "media_fixtures/unusual_files.h"

#include <cstdint>

#include "media_fixtures/dsd_files.h"
#include "media_fixtures/media_fixtures.h"

namespace pellar::testing {

namespace {

using namespace std::chrono_literals;
using Path = std::filesystem::path;

bool Ffmpeg(const Path& path, const std::string& source, const std::string& encoder_args) {
  return MakeWithFfmpeg(path, "-f lavfi -i \"" + source + "\" " + encoder_args);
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

std::string Le16(unsigned value) { return {char(value & 0xFF), char(value >> 8)}; }
std::string Le32(unsigned value) { return Le16(value & 0xFFFF) + Le16(value >> 16); }
// `bytes` padded with zeros to `size`.
std::string Padded(std::string bytes, std::size_t size) {
  bytes.resize(size, '\0');
  return bytes;
}

// 8 KiB of an 8-bit square wave, its samples of the given signedness.
std::string SquareWave(bool is_signed) {
  const char high = is_signed ? '\x40' : '\xC0', low = is_signed ? '\xC0' : '\x40';
  std::string wave;
  for (int period = 0; period < 512; ++period) wave += std::string(8, high) + std::string(8, low);
  return wave;
}

// A Scream Tracker 3 module as the tracker saves it: one pattern of 64 rows at speed 6 and
// tempo 125 (7.68 seconds), one instrument struck at the first row on the left channel.
bool MakeS3m(const Path& path) {
  std::string s3m = Padded("Tone", 28) + "\x1A\x10" + Le16(0);
  s3m += Le16(2) + Le16(1) + Le16(1) + Le16(0) + Le16(0x1320) + Le16(2) + "SCRM";
  s3m += std::string{'\x40', '\x06', '\x7D', '\xB0', '\0', '\0'} + std::string(8, '\0') + Le16(0);
  s3m += std::string{'\x00', '\x08'} + std::string(30, '\xFF');  // channels L1, R1
  s3m += std::string{'\x00', '\xFF'};                            // orders: pattern 0, end
  s3m += Le16(7) + Le16(12);  // parapointers (16-byte units): instrument, pattern
  s3m = Padded(s3m, 7 * 16);
  const std::string wave = SquareWave(false);
  s3m += std::string("\x01") + Padded("square.raw", 12) + '\0' + Le16(17);
  s3m += Le32(wave.size()) + Le32(0) + Le32(0) + "\x40" + '\0' + '\0' + '\0' + Le32(8363);
  s3m += std::string(12, '\0') + Padded("square", 28) + "SCRS";
  s3m = Padded(s3m, 12 * 16);
  std::string rows = std::string{'\x20', '\x40', '\x01', '\0'} + std::string(63, '\0');
  s3m += Le16(rows.size() + 2) + rows;
  s3m = Padded(s3m, 17 * 16) + wave;
  WriteFile(path, s3m);
  return true;
}

// An Impulse Tracker module of the same song: one sample (no instruments), C-5 at the first row.
bool MakeIt(const Path& path) {
  std::string it = "IMPM" + Padded("Tone", 26) + Le16(0x1004);
  it += Le16(2) + Le16(0) + Le16(1) + Le16(1) + Le16(0x0214) + Le16(0x0200) + Le16(9) + Le16(0);
  it += std::string{'\x80', '\x30', '\x06', '\x7D', '\x80', '\0'} + Le16(0) + Le32(0) + Le32(0);
  it += std::string(64, '\x20') + std::string(64, '\x40');  // channel pannings and volumes
  it += std::string{'\x00', '\xFF'};                        // orders: pattern 0, end
  const unsigned kSample = 208, kPattern = kSample + 80;
  std::string rows = std::string{'\x81', '\x03', '\x3C', '\x01', '\0'} + std::string(63, '\0');
  const unsigned kWave = kPattern + 8 + static_cast<unsigned>(rows.size());
  it += Le32(kSample) + Le32(kPattern);
  it = Padded(it, kSample);
  const std::string wave = SquareWave(true);
  it += "IMPS" + Padded("square.raw", 12) + '\0' + "\x40" + "\x01" + "\x40" + Padded("square", 26);
  it += std::string{'\x01', '\x00'} + Le32(wave.size()) + Le32(0) + Le32(0) + Le32(8363);
  it += Le32(0) + Le32(0) + Le32(kWave) + std::string(4, '\0');
  it += Le16(rows.size()) + Le16(64) + Le32(0) + rows + wave;
  WriteFile(path, it);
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
      {"tone.s3m", MakeS3m, 7s, 48000, std::nullopt},
      {"tone.it", MakeIt, 7s, 48000, std::nullopt},
  };
  return kFiles;
}

}  // namespace pellar::testing
