/*
 * Extracts the first embedded picture of an MPEG, MP4, FLAC or Ogg Vorbis file opened by TagLib,
 * choosing the reader by the file's concrete type. Any other type, or a picture larger than the
 * caller's capacity, gives an empty vector. For Vorbis the comment packet is parsed here and its
 * base64 decoded with DecodeBase64.
 */
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/vorbisfile.h>

#include "tagreader/native_helpers.h"

namespace pellar::tagreader {

namespace {

TagLib::ByteVector FromMpeg(TagLib::MPEG::File& file) {
  // false asks TagLib not to create a tag when the file has none.
  const TagLib::ID3v2::Tag* tag = file.ID3v2Tag(false);
  if (!tag) return {};
  const auto& frames = tag->frameListMap();
  auto apic = frames.find("APIC");
  // Only the first APIC frame is looked at; if it is not an AttachedPictureFrame the result is
  // empty.
  if (apic == frames.end() || apic->second.isEmpty()) return {};
  const auto* picture =
      dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(apic->second.front());
  return picture ? picture->picture() : TagLib::ByteVector();
}

TagLib::ByteVector FromMp4(TagLib::MP4::File& file) {
  const TagLib::MP4::Tag* tag = file.tag();
  if (!tag) return {};
  const auto& items = tag->itemMap();
  auto covr = items.find("covr");
  if (covr == items.end()) return {};
  const auto covers = covr->second.toCoverArtList();
  return covers.isEmpty() ? TagLib::ByteVector() : covers.front().data();
}

TagLib::ByteVector FromFlac(TagLib::FLAC::File& file) {
  const auto pictures = file.pictureList();
  return pictures.isEmpty() ? TagLib::ByteVector() : pictures.front()->data();
}

// The first values of "COVERART" and "METADATA_BLOCK_PICTURE" in a Vorbis
// comment header, read from the packet itself: TagLib keeps both out of its
// field map. `present` tells a field with no value from no field at all.
struct PictureFields {
  bool coverart_present = false;
  std::optional<std::string> coverart;
  std::optional<std::string> block_picture;
};

PictureFields ReadPictureFields(const TagLib::ByteVector& packet) {
  PictureFields fields;
  // "\x03vorbis", vendor length and vendor, field count, then the fields.
  std::size_t at = 7;
  auto u32 = [&](std::uint32_t& value) {
    // Bounds are checked before each 32-bit read, so a short packet stops the parse instead of
    // reading past its end.
    if (packet.size() < at + 4) return false;
    value = packet.toUInt(at, false);
    at += 4;
    return true;
  };
  std::uint32_t vendor = 0, count = 0;
  // The remaining length is compared to the vendor length without adding to `at`, so a huge length
  // cannot overflow. For a 20-byte packet with `at` at 11, a vendor length of 10 fails because 9 <
  // 10.
  if (!packet.startsWith("\x03vorbis") || !u32(vendor) || packet.size() - at < vendor)
    return fields;
  at += vendor;
  if (!u32(count)) return fields;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t length = 0;
    // A field longer than the bytes left ends the loop, keeping what was already found.
    if (!u32(length) || packet.size() - at < length) break;
    std::string_view field(packet.data() + at, length);
    at += length;
    auto equals = field.find('=');
    if (equals == std::string_view::npos) continue;
    // Names are compared uppercased, so "coverart=" and "CoverArt=" both count.
    TagLib::String name = TagLib::String(std::string(field.substr(0, equals))).upper();
    std::string value(field.substr(equals + 1));
    if (name == "COVERART") {
      fields.coverart_present = true;
      // Later COVERART fields only mark presence; the first value is kept.
      if (!fields.coverart) fields.coverart = std::move(value);
    } else if (name == "METADATA_BLOCK_PICTURE" && !fields.block_picture) {
      fields.block_picture = std::move(value);
    }
  }
  return fields;
}

TagLib::ByteVector FromVorbis(TagLib::Ogg::Vorbis::File& file) {
  PictureFields fields = ReadPictureFields(file.packet(1));
  // Any COVERART field takes precedence over METADATA_BLOCK_PICTURE. Invalid base64 decodes to
  // empty and so yields an empty picture.
  if (fields.coverart_present) {
    if (!fields.coverart) return {};
    std::string bytes = DecodeBase64(*fields.coverart);
    return TagLib::ByteVector(bytes.data(), bytes.size());
  }
  if (!fields.block_picture) return {};
  std::string bytes = DecodeBase64(*fields.block_picture);
  TagLib::FLAC::Picture picture;
  // The decoded bytes are a FLAC picture block; an empty decode means the base64 was rejected.
  if (bytes.empty() || !picture.parse(TagLib::ByteVector(bytes.data(), bytes.size()))) return {};
  return picture.data();
}

}  // namespace

TagLib::ByteVector ReadArtworkData(TagLib::File* file, std::size_t capacity) {
  TagLib::ByteVector picture;
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file))
    picture = FromMpeg(*mpeg);
  else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file))
    picture = FromMp4(*mp4);
  else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file))
    picture = FromFlac(*flac);
  else if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file))
    picture = FromVorbis(*vorbis);
  // Oversized pictures are dropped whole rather than truncated.
  if (picture.size() > capacity) return {};
  return picture;
}

}  // namespace pellar::tagreader
