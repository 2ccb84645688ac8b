#pragma once
// What the tag reader needs of TagLib beyond a file reference's tag and audio
// properties. Callers hold the tag reader's lock; a null file gives the empty result.
// `map` is the file's property map (taglib::Properties), built once per file.

#include <taglib/tbytevector.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellar::tagreader {

// The first value of the property whose key equals `key` byte for byte (case
// counts) and has values, in UTF-8.
std::optional<std::string> StringValue(const TagLib::PropertyMap& map, std::string_view key);

// The same value as a number (its leading decimal digits; 0 without them or
// without the key). For "COMPILATION" on an MP3 without that property, the
// first ID3v2 "TCMP" frame is read instead.
std::int32_t IntValue(TagLib::File* file, const TagLib::PropertyMap& map, std::string_view key);

// The first embedded picture of an MP3, MP4, FLAC or Ogg Vorbis file; empty
// for other kinds, when there is none, or when it is larger than `capacity`.
TagLib::ByteVector ReadArtworkData(TagLib::File* file, std::size_t capacity);

// Strict RFC 4648 base64 (standard alphabet, "=" padding, nothing skipped);
// empty when the input is empty or not valid.
std::string DecodeBase64(std::string_view text);

}  // namespace pellar::tagreader
