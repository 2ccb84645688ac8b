// Splits arbitrary bytes and checks that the blob and the audio part give
// back the input.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "splitter/splitter.h"

namespace {

std::uint32_t Le32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

PELLAR_FUZZ_TARGET(Splitter)(const std::uint8_t* data, std::size_t size) {
  static const int fd = memfd_create("splitter-fuzz", 0);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Check(ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));

  auto split = pellar::splitter::NewSplitter("/proc/self/fd/" + std::to_string(fd));
  if (!split) return 0;
  auto blob = split->PrepareMeta();
  Check(blob.has_value());
  const auto& info = split->FileInfo();
  Check(info.full_sha1.size() == 20);
  if (split->FormatName() == "Common") return 0;

  // The audio part: the first bytes the format keeps, then the data ranges.
  std::string audio(split->FormatName() == "flac" ? "fLaC" : input.substr(0, 6));
  for (const auto& range : info.data_ranges) audio += input.substr(range.start, range.Size());

  // Every chunk inserted at its offset gives back the file.
  std::string rebuilt;
  std::size_t at = 40, done = 0;
  Check(blob->size() >= at && Le32(*blob, 12) == blob->size() - 36);
  while (at < blob->size()) {
    std::uint32_t offset = Le32(*blob, at), length = Le32(*blob, at + 4);
    Check(offset >= done && offset <= audio.size());
    rebuilt.append(audio, done, offset - done).append(*blob, at + 8, length);
    done = offset;
    at += 8 + length;
  }
  rebuilt.append(audio, done);
  Check(rebuilt == input);
  return 0;
}

// Well-formed files for the mutation test: FLAC with one metadata block, MP3
// with both tags, and a file of neither kind.
std::vector<std::string> SplitterSamples() {
  std::string flac = std::string("fLaC\x80\x00\x00\x22", 8) + std::string(34, 's') + "frames";
  std::string mp3 = std::string("ID3\x03\x00\x00\x00\x00\x00\x14", 10) + std::string(20, 'f') +
                    std::string(300, 'a') + "TAG" + std::string(125, 'v');
  return {flac, mp3, "OggS plain"};
}
