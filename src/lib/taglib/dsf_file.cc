/*
 * Parses a DSF file: a 28-byte DSD chunk that gives its own size and the offset of the tag, then a
 * 52-byte fmt chunk right after it with the channel count, rate, bit order and sample count. If
 * either chunk fails its checks the file is marked invalid before any tag is read. The tag is read
 * only when its offset lies inside the file.
 */
#include "lib/taglib/dsf_file.h"

#include <limits>

namespace pellar::taglib {

namespace {

constexpr unsigned kDsdChunkSize = 28;
constexpr unsigned kFmtChunkSize = 52;

}  // namespace

DsfFile::DsfFile(TagLib::FileName file, bool read_properties,
                 TagLib::AudioProperties::ReadStyle style)
    : DsdFile(file) {
  if (isOpen()) Parse(read_properties, style);
}

DsfFile::DsfFile(TagLib::IOStream* stream, bool read_properties,
                 TagLib::AudioProperties::ReadStyle style)
    : DsdFile(stream) {
  if (isOpen()) Parse(read_properties, style);
}

// All numbers of the format are little-endian.
void DsfFile::Parse(bool read_properties, TagLib::AudioProperties::ReadStyle style) {
  const long long file_length = length();
  seek(0);
  const TagLib::ByteVector dsd = readBlock(kDsdChunkSize);
  // A short read means the file is smaller than this header.
  if (dsd.size() < kDsdChunkSize || !dsd.startsWith("DSD ")) return setValid(false);
  // The chunk size is at byte 4 and the tag pointer at byte 20, both 64-bit.
  const long long dsd_size = dsd.toLongLong(4, false);
  const long long metadata_offset = dsd.toLongLong(20, false);
  // The fmt chunk starts at dsd_size, so all of it must fit inside the file.
  if (dsd_size < kDsdChunkSize || dsd_size > file_length - kFmtChunkSize) return setValid(false);

  seek(static_cast<long>(dsd_size));
  const TagLib::ByteVector fmt = readBlock(kFmtChunkSize);
  if (fmt.size() < kFmtChunkSize || !fmt.startsWith("fmt ")) return setValid(false);
  // The channel count is at byte 24, the rate at 28, the bits per sample at 32 and the per-channel
  // sample count at 36.
  const unsigned channels = fmt.toUInt(24, false);
  const unsigned sample_rate = fmt.toUInt(28, false);
  const unsigned bits_per_sample = fmt.toUInt(32, false);  // bit order: 1 or 8
  const auto sample_count = static_cast<std::uint64_t>(fmt.toLongLong(36, false));
  // From 1 to 6 channels are accepted, and the rate must fit int for DsdProperties.
  if (channels < 1 || channels > 6 || sample_rate == 0 ||
      sample_rate > unsigned(std::numeric_limits<int>::max()) ||
      (bits_per_sample != 1 && bits_per_sample != 8))
    return setValid(false);

  // A zero pointer, or one past the end, means there is no tag.
  if (metadata_offset > 0 && metadata_offset <= file_length - 10 &&
      metadata_offset <= std::numeric_limits<long>::max()) {
    // At least 10 bytes must remain for an ID3v2 header, and the offset must fit long for seek.
    ReadTag(static_cast<long>(metadata_offset));
  }
  // Properties are built only for a file that passed the checks above, and only when asked for.
  if (read_properties)
    properties_ = std::make_unique<DsdProperties>(sample_rate, channels, sample_count, style);
}

}  // namespace pellar::taglib
