#include <array>

#include "splitter/formats.h"
#include "splitter/little_endian.h"
#include "splitter/one_pass.h"

namespace pellar::splitter {

Result<bool> FLAC::Probe(Source& source) {
  std::array<std::uint8_t, 4> magic{};
  auto n = source.ReadSomeAt(0, magic);
  if (!n) return Fail(n.error());
  return *n == magic.size() && std::string_view(reinterpret_cast<char*>(magic.data()), 4) == "fLaC";
}

Status FLAC::CalcSHA1() {
  // Metadata blocks follow the magic until the one flagged as the last.
  std::int64_t offset = 4;
  for (;;) {
    std::array<std::uint8_t, 4> header;
    if (auto read = source_.ReadAt(offset, header); !read) return read;
    offset += 4 + ((std::int64_t{header[1]} << 16) | (header[2] << 8) | header[3]);
    if (header[0] & 0x80) break;
  }
  audio_data_offset_ = offset;

  info_.meta_ranges = {{4, audio_data_offset_}};
  auto meta = HashMeta();
  if (!meta) return Fail(meta.error());
  info_.meta_sha1 = std::move(*meta);

  // The audio part keeps the magic, so that it is a FLAC stream without metadata.
  info_.data_ranges = {{audio_data_offset_, source_.Size()}};
  const Range audio[] = {{0, 4}, {audio_data_offset_, kToTheEnd}};
  auto digests = HashWholeAndPart(source_, audio);
  if (!digests) return Fail(digests.error());
  info_.full_sha1 = std::move(digests->whole);
  info_.data_sha1 = std::move(digests->part);
  return {};
}

}  // namespace pellar::splitter
