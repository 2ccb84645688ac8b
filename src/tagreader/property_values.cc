/*
 * Reads single tag values out of a TagLib property map for the tag reader. FirstValue finds a
 * key's first value; StringValue returns it as UTF-8 text and IntValue as a number. For MP3s,
 * IntValue falls back to the ID3v2 TCMP frame when the map has no compilation property.
 */
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>

#include "tagreader/native_helpers.h"

namespace pellar::tagreader {

namespace {

// Keys are compared after conversion to UTF-8, so the match is exact and case-sensitive; a key
// whose value list is empty counts as absent.
std::optional<TagLib::String> FirstValue(const TagLib::PropertyMap& map, std::string_view key) {
  for (const auto& [name, values] : map)
    if (!values.isEmpty() && name.to8Bit(true) == key) return values.front();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> StringValue(const TagLib::PropertyMap& map, std::string_view key) {
  auto value = FirstValue(map, key);
  if (!value) return std::nullopt;
  return value->to8Bit(true);
}

std::int32_t IntValue(TagLib::File* file, const TagLib::PropertyMap& map, std::string_view key) {
  if (!file) return 0;
  if (auto value = FirstValue(map, key)) return value->toInt();

  // Older taggers store the compilation flag of MP3s in an iTunes frame
  // without a property key.
  auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file);
  // The fallback runs only when TagLib listed TCMP among the map's unsupported data, meaning the
  // frame exists but has no property key.
  if (key != "COMPILATION" || !mpeg || !map.unsupportedData().contains("TCMP")) return 0;
  const TagLib::ID3v2::Tag* id3v2 = mpeg->ID3v2Tag(false);
  if (!id3v2) return 0;
  const auto& frames = id3v2->frameListMap();
  auto tcmp = frames.find("TCMP");
  if (tcmp == frames.end() || tcmp->second.isEmpty()) return 0;
  // Only the first TCMP frame is read; its text "1" gives 1.
  return tcmp->second.front()->toString().toInt();
}

}  // namespace pellar::tagreader
