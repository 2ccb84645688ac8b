#include <array>
#include <optional>
#include <vector>

#include "splitter/formats.h"
#include "splitter/one_pass.h"

namespace pellar::splitter {

namespace {

struct ID3v2Header {
  std::uint8_t major_version = 0;
  std::uint8_t minor_version = 0;
  std::uint8_t flags = 0;
  std::int64_t size = 0;  // the tag's size after its 10-byte header
};

// The ID3v2 header at the start of the file, when there is a valid one.
Result<std::optional<ID3v2Header>> ReadID3v2Header(Source& source) {
  std::array<std::uint8_t, 10> bytes{};  // zeros where the file is shorter
  auto n = source.ReadSomeAt(0, bytes);
  if (!n) return Fail(n.error());
  if (bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return std::nullopt;
  ID3v2Header header{.major_version = bytes[3], .minor_version = bytes[4], .flags = bytes[5]};
  if (header.major_version < 2 || header.major_version > 4) return std::nullopt;
  for (int i = 6; i < 10; ++i) {
    if (bytes[i] & 0x80) return std::nullopt;  // not synchsafe
    header.size = (header.size << 7) | bytes[i];
  }
  return header;
}

}  // namespace

Result<bool> MP3::Probe(Source& source) {
  auto header = ReadID3v2Header(source);
  if (!header) return Fail(header.error());
  return header->has_value();
}

Status MP3::CalcSHA1() {
  // An ID3v1 tag is the file's last 128 bytes when they begin with "TAG"; not
  // finding one, for whatever reason, only means there is none.
  std::optional<std::int64_t> id3v1;
  if (data_size_ >= kID3v1TagSize) {
    std::array<std::uint8_t, 3> magic{};
    auto read = source_.ReadAt(data_size_ - kID3v1TagSize, magic);
    if (read && magic == std::array<std::uint8_t, 3>{'T', 'A', 'G'})
      id3v1 = data_size_ - kID3v1TagSize;
  }

  auto header = ReadID3v2Header(source_);
  if (!header) return Fail(header.error());
  if (!*header) return Fail("no ID3v2 tag at the start of the file");
  const std::int64_t size = (*header)->size;

  // The tag part runs from the ID3v2 size field to 6 bytes past the tag, so the
  // audio part starts with the file's first 6 bytes ("ID3", version, flags).
  info_.meta_ranges = {{6, size + 16}};
  if (size + 10 < data_size_) {
    std::int64_t end = id3v1 ? *id3v1 : data_size_;
    if (end > size + 16) info_.data_ranges.push_back({size + 16, end});
  }
  if (id3v1) {
    // On a tiny file both tags may claim the same bytes; no blob could rebuild it.
    if (*id3v1 < info_.meta_ranges.back().end) return Fail("ID3v1 and ID3v2 tag ranges overlap");
    info_.meta_ranges.push_back({*id3v1, data_size_});
  }

  // The audio part starts with the file's first 6 bytes.
  std::vector<Range> audio = {{0, 6}};
  audio.insert(audio.end(), info_.data_ranges.begin(), info_.data_ranges.end());
  auto digests = HashWholeAndPart(source_, audio);
  if (!digests) return Fail(digests.error());
  info_.full_sha1 = std::move(digests->whole);

  auto meta = HashMeta();
  if (!meta) return Fail(meta.error());
  info_.meta_sha1 = std::move(*meta);
  info_.data_sha1 = std::move(digests->part);
  return {};
}

}  // namespace pellar::splitter
