#pragma once
// Tags and pictures written into test files with TagLib's own writer.

#include <taglib/id3v2tag.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include <filesystem>
#include <string>

namespace pellar::tagreader::testing {

inline const TagLib::String kTitle("Песня 日本語", TagLib::String::UTF8);
inline const TagLib::String kLatin1Title("Chanson d'été", TagLib::String::UTF8);

// Title, artist, album, genre, year 1999 and track 3.
void FillTag(TagLib::Tag& tag, const TagLib::String& title = kTitle);
// ALBUMARTIST, TOTALTRACKS=12, DISCNUMBER=1, TOTALDISCS=2, COMPILATION=1 over
// what `tag` already holds, as far as its format keeps them.
void AddProperties(TagLib::ID3v2::Tag& tag);

// The same through a file reference (TagLib's choice of tag format).
bool WriteTags(const std::filesystem::path& path);
// An MP3's tags as ID3v2 of the given version (3 or 4), or as ID3v1 alone (1,
// with kLatin1Title).
bool WriteMp3Tags(const std::filesystem::path& path, int version);
// A rendered ID3v2.4 tag with the tags above, and with an attached picture
// of `picture` when it is not empty.
std::string RenderId3v2(const std::string& picture = "");

// An attached-picture frame of the given picture type.
TagLib::ID3v2::Frame* PictureFrame(const std::string& bytes, int type);
// A FLAC picture block with front-cover bytes.
TagLib::ByteVector PictureBlock(const std::string& bytes);

}  // namespace pellar::tagreader::testing
