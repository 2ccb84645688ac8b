/*
 * Builds byte images of DSF, DSDIFF and Monkey's Audio files in memory for tests. Le and Be write
 * the low `bytes` bytes of an integer little- or big-endian, and Chunk frames a DSDIFF chunk. Each
 * Make function computes its size and offset fields from the lengths of the parts they count.
 */
#include "media_fixtures/dsd_files.h"

namespace pellar::testing {

namespace {

// For example Le(0x1234, 4) gives the bytes 34 12 00 00.
std::string Le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// For example Be(0x1234, 2) gives the bytes 12 34.
std::string Be(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// A DSDIFF chunk: identifier, 64-bit size, body padded to even length.
std::string Chunk(const std::string& id, const std::string& body) {
  // The size field holds the unpadded length: a 5-byte body is written with size 5 followed by 6
  // bytes.
  return id + Be(body.size(), 8) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

}  // namespace

std::string MakeDsf(double seconds, const std::string& id3v2) {
  constexpr unsigned kBlock = 4096;
  // Truncated to a whole number of samples per channel.
  const auto samples = static_cast<std::uint64_t>(seconds * kDsdSampleRate);
  const std::string sound(2 * kBlock, '\x69');  // DSD silence pattern
  // The data chunk's size includes its own 12-byte id and size, plus 8192 sound bytes: 8204.
  const std::string data = "data" + Le(12 + sound.size(), 8) + sound;
  // 52 bytes in all: a 4-byte id, an 8-byte size, six 4-byte fields, an 8-byte sample count and
  // two more 4-byte fields.
  const std::string fmt = "fmt " + Le(52, 8) + Le(1, 4) + Le(0, 4) + Le(2, 4) + Le(2, 4) +
                          Le(kDsdSampleRate, 4) + Le(1, 4) + Le(samples, 8) + Le(kBlock, 4) +
                          Le(0, 4);
  // The tag follows the 28-byte file header, fmt and data; with no tag the offset is 0.
  const std::uint64_t tag_offset = id3v2.empty() ? 0 : 28 + fmt.size() + data.size();
  // For example, with no tag the total is 28 + 52 + 8204 = 8284.
  const std::uint64_t total = 28 + fmt.size() + data.size() + id3v2.size();
  return "DSD " + Le(28, 8) + Le(total, 8) + Le(tag_offset, 8) + fmt + data + id3v2;
}

std::string MakeDsdiff(double seconds, const std::string& id3v2) {
  const auto samples = static_cast<std::uint64_t>(seconds * kDsdSampleRate);
  // Two channels of one bit per sample: samples * 2 / 8 bytes, so one second gives 705600 bytes.
  const std::string sound(samples * 2 / 8, '\x69');
  const std::string prop = "SND " + Chunk("FS  ", Be(kDsdSampleRate, 4)) +
                           Chunk("CHNL", Be(2, 2) + "SLFTSRGT") +
                           Chunk("CMPR", "DSD \x0enot compressed");
  std::string body =
      "DSD " + Chunk("FVER", Be(0x01050000, 4)) + Chunk("PROP", prop) + Chunk("DSD ", sound);
  if (!id3v2.empty()) body += Chunk("ID3 ", id3v2);
  // The FRM8 size counts everything after its own 12-byte id and size.
  return "FRM8" + Be(body.size(), 8) + body;
}

std::string MakeApe(double seconds) {
  constexpr std::uint32_t kBlocksPerFrame = 73728;
  const auto samples = static_cast<std::uint32_t>(seconds * 44100);
  // Rounds up: 2 seconds is 88200 samples, which gives 2 frames with 88200 - 73728 = 14472 blocks
  // in the last.
  const std::uint32_t frames = (samples + kBlocksPerFrame - 1) / kBlocksPerFrame;
  const std::uint32_t final_blocks = samples - (frames - 1) * kBlocksPerFrame;
  const std::string frame_data(4096, '\0');
  // Descriptor: magic, version, padding, its own size, header size, seek table,
  // header data, frame data (low, high), terminating data, MD5.
  std::string ape = "MAC " + Le(3990, 2) + Le(0, 2) + Le(52, 4) + Le(24, 4) + Le(0, 4) + Le(0, 4) +
                    Le(frame_data.size(), 4) + Le(0, 4) + Le(0, 4) + std::string(16, '\0');
  // Header: compression, flags, blocks per frame, final frame blocks, total
  // frames, bits per sample, channels, sample rate.
  ape += Le(2000, 2) + Le(0, 2) + Le(kBlocksPerFrame, 4) + Le(final_blocks, 4) + Le(frames, 4) +
         Le(16, 2) + Le(2, 2) + Le(44100, 4);
  // The 4096 zero bytes match the frame-data size written in the descriptor.
  return ape + frame_data;
}

}  // namespace pellar::testing
