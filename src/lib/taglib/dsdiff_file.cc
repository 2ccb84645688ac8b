/*
 * Parses a DSDIFF file as nested chunks: a FRM8 form of type "DSD " that holds PROP, sound data
 * and ID3 chunks. Each chunk is read through chunk_at, which rejects a chunk that does not fit
 * inside its parent. The sample rate and channel count come from the sub-chunks of a PROP chunk of
 * type "SND ", and the sample count comes from an uncompressed "DSD " chunk or, failing that, from
 * the DST frame count and rate. A missing rate or channel count marks the file invalid, and
 * properties are built only when asked for.
 */
#include "lib/taglib/dsdiff_file.h"

#include <limits>
#include <optional>

namespace pellar::taglib {

namespace {

constexpr long long kChunkHeaderSize = 12;  // identifier and 64-bit size

struct Chunk {
  TagLib::ByteVector id;
  long long body = 0;                                          // offset of the body
  long long size = 0;                                          // size of the body
  // A body of 5 bytes at offset 12 puts the next chunk at 12 + 5 + 1 = 18.
  long long Next() const { return body + size + (size & 1); }  // bodies are padded to even
};

}  // namespace

DsdiffFile::DsdiffFile(TagLib::FileName file, bool read_properties,
                       TagLib::AudioProperties::ReadStyle style)
    : DsdFile(file) {
  if (isOpen()) Parse(read_properties, style);
}

DsdiffFile::DsdiffFile(TagLib::IOStream* stream, bool read_properties,
                       TagLib::AudioProperties::ReadStyle style)
    : DsdFile(stream) {
  if (isOpen()) Parse(read_properties, style);
}

// All numbers of the format are big-endian.
void DsdiffFile::Parse(bool read_properties, TagLib::AudioProperties::ReadStyle style) {
  const long long file_length = length();
  // Offsets are later cast to long for seek, so a file longer than long can hold is refused.
  if (file_length > std::numeric_limits<long>::max()) return setValid(false);

  // The chunk at `offset` when its header is there and its body ends by `end`.
  auto chunk_at = [&](long long offset, long long end) -> std::optional<Chunk> {
    // Written as a subtraction so that offset plus the header size cannot overflow.
    if (offset > end - kChunkHeaderSize) return std::nullopt;
    seek(static_cast<long>(offset));
    TagLib::ByteVector header = readBlock(kChunkHeaderSize);
    if (header.size() < kChunkHeaderSize) return std::nullopt;
    // Bytes 4 to 11 of the header hold the body size as a signed 64-bit number.
    long long size = header.toLongLong(4, true);
    Chunk chunk{header.mid(0, 4), offset + kChunkHeaderSize, size};
    // A size with the top bit set reads as negative and is refused, as is a body that ends past
    // its parent's end.
    if (size < 0 || size > end - chunk.body) return std::nullopt;
    return chunk;
  };

  auto form = chunk_at(0, file_length);
  // The form must hold at least its 4-byte type.
  if (!form || form->id != "FRM8" || form->size < 4) return setValid(false);
  seek(static_cast<long>(form->body));
  if (readBlock(4) != "DSD ") return setValid(false);
  const long long form_end = form->body + form->size;

  unsigned sample_rate = 0;
  unsigned channels = 0;
  std::uint64_t sample_count = 0;
  unsigned dst_frames = 0;
  unsigned dst_frame_rate = 0;
  // The walk stops at the first chunk that does not fit, so any chunks after it are ignored.
  for (auto chunk = chunk_at(form->body + 4, form_end); chunk;
       chunk = chunk_at(chunk->Next(), form_end)) {
    if (chunk->id == "PROP") {
      seek(static_cast<long>(chunk->body));
      // A PROP chunk of another type is skipped.
      if (readBlock(4) != "SND ") continue;
      const long long prop_end = chunk->body + chunk->size;
      for (auto sub = chunk_at(chunk->body + 4, prop_end); sub;
           sub = chunk_at(sub->Next(), prop_end)) {
        seek(static_cast<long>(sub->body));
        // Each value is read only when its sub-chunk is large enough, and a later sub-chunk
        // overwrites an earlier one.
        if (sub->id == "FS  " && sub->size >= 4) sample_rate = readBlock(4).toUInt(true);
        if (sub->id == "CHNL" && sub->size >= 2) channels = readBlock(2).toUShort(true);
      }
    } else if (chunk->id == "DSD ") {
      // Uncompressed: one bit per sample, the channels interleaved byte by byte.
      if (channels > 0) sample_count = static_cast<std::uint64_t>(chunk->size) * 8 / channels;
    } else if (chunk->id == "DST ") {
      // Compressed: the frame count and rate of the "FRTE" chunk give the length.
      const long long dst_end = chunk->body + chunk->size;
      // FRTE is looked for from the start of the body, because the DST chunk has no type field
      // before its sub-chunks.
      for (auto sub = chunk_at(chunk->body, dst_end); sub; sub = chunk_at(sub->Next(), dst_end)) {
        if (sub->id != "FRTE" || sub->size < 6) continue;
        seek(static_cast<long>(sub->body));
        TagLib::ByteVector frte = readBlock(6);
        // The frame count is 4 bytes at offset 0 and the frame rate 2 bytes at offset 4.
        dst_frames = frte.toUInt(0, true);
        dst_frame_rate = frte.toUShort(4, true);
        break;
      }
    } else if (chunk->id == "ID3 " && !has_id3v2_ && chunk->size >= 10) {
      // Only the first ID3 chunk is read, and only if it is at least as large as the 10-byte ID3v2
      // header.
      ReadTag(static_cast<long>(chunk->body));
    }
  }
  // The rate must fit int for DsdProperties.
  if (sample_rate == 0 || sample_rate > unsigned(std::numeric_limits<int>::max()) || channels == 0)
    return setValid(false);
  // For example, 300 frames at 75 frames per second and 2822400 Hz give 300 * 2822400 / 75 =
  // 11289600 samples.
  if (sample_count == 0 && dst_frame_rate > 0)
    sample_count = std::uint64_t(dst_frames) * sample_rate / dst_frame_rate;
  // An invalid file returns before this point, so properties_ stays null for it.
  if (read_properties)
    properties_ = std::make_unique<DsdProperties>(sample_rate, channels, sample_count, style);
}

}  // namespace pellar::taglib
