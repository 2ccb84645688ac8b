/*
 * Builds known tag contents for tests with TagLib's own writer. FillTag sets six basic fields and
 * WithExtras adds five extended properties. Both are written into a file on disk, into an MP3 as
 * ID3v1 or ID3v2, or into a rendered ID3v2.4 tag held in memory. PictureFrame and PictureBlock
 * wrap picture bytes as an ID3v2 frame or a FLAC picture block.
 */
#include "tagreader/tag_writers.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/mpegfile.h>

namespace pellar::tagreader::testing {

void FillTag(TagLib::Tag& tag, const TagLib::String& title) {
  tag.setTitle(title);
  tag.setArtist("Artist");
  tag.setAlbum("Album");
  tag.setGenre("Jazz");
  tag.setYear(1999);
  tag.setTrack(3);
}

namespace {

// The map is taken by value and returned changed. replace drops any earlier values of a key, so
// each key ends with exactly one value.
TagLib::PropertyMap WithExtras(TagLib::PropertyMap map) {
  map.replace("ALBUMARTIST", TagLib::String("Various Artists"));
  map.replace("TOTALTRACKS", TagLib::String("12"));
  map.replace("DISCNUMBER", TagLib::String("1"));
  map.replace("TOTALDISCS", TagLib::String("2"));
  map.replace("COMPILATION", TagLib::String("1"));
  return map;
}

}  // namespace

// Reads the tag's current properties, adds the extras and writes the whole map back, so the fields
// FillTag set are kept.
void AddProperties(TagLib::ID3v2::Tag& tag) { tag.setProperties(WithExtras(tag.properties())); }

bool WriteTags(const std::filesystem::path& path) {
  TagLib::FileRef ref(path.c_str());
  if (ref.isNull()) return false;
  FillTag(*ref.tag());
  // Runs after FillTag so the extras merge with the title and other fields already on the file's
  // tag.
  ref.file()->setProperties(WithExtras(ref.file()->properties()));
  return ref.save();
}

bool WriteMp3Tags(const std::filesystem::path& path, int version) {
  TagLib::MPEG::File file(path.c_str());
  if (!file.isValid()) return false;
  // Version 1 writes only ID3v1, with the Latin-1 title. StripOthers removes any other tag types,
  // and every version other than 1 or 3 is written as v4.
  if (version == 1) {
    FillTag(*file.ID3v1Tag(true), kLatin1Title);
    return file.save(TagLib::MPEG::File::ID3v1, TagLib::File::StripOthers);
  }
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
  FillTag(*tag);
  AddProperties(*tag);
  return file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers,
                   version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4);
}

std::string RenderId3v2(const std::string& picture) {
  TagLib::ID3v2::Tag tag;
  FillTag(tag);
  AddProperties(tag);
  // Picture type 3 is the ID3v2 front cover. The tag takes ownership of the frame that
  // PictureFrame allocated.
  if (!picture.empty()) tag.addFrame(PictureFrame(picture, 3));
  TagLib::ByteVector bytes = tag.render(TagLib::ID3v2::v4);
  return std::string(bytes.data(), bytes.size());
}

// Returns a heap frame with no owner; the caller must hand it to a tag, as RenderId3v2 does with
// addFrame.
TagLib::ID3v2::Frame* PictureFrame(const std::string& bytes, int type) {
  auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
  frame->setMimeType("image/jpeg");
  frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(type));
  frame->setPicture(TagLib::ByteVector(bytes.data(), bytes.size()));
  return frame;
}

TagLib::ByteVector PictureBlock(const std::string& bytes) {
  TagLib::FLAC::Picture picture;
  picture.setType(TagLib::FLAC::Picture::FrontCover);
  picture.setMimeType("image/jpeg");
  picture.setData(TagLib::ByteVector(bytes.data(), bytes.size()));
  return picture.render();
}

}  // namespace pellar::tagreader::testing
