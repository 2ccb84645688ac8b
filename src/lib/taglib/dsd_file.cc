/*
 * Holds the ID3v2 tag shared by the DSD file types: construction gives an empty tag, which ReadTag
 * replaces once a parser finds a tag in the file.
 */
#include "lib/taglib/dsd_file.h"

namespace pellar::taglib {

DsdFile::DsdFile(TagLib::FileName file)
    : TagLib::File(file), tag_(std::make_unique<TagLib::ID3v2::Tag>()) {}

DsdFile::DsdFile(TagLib::IOStream* stream)
    : TagLib::File(stream), tag_(std::make_unique<TagLib::ID3v2::Tag>()) {}

DsdFile::~DsdFile() = default;

void DsdFile::ReadTag(long offset) {
  // The tag reads itself from this file at offset, and has_id3v2_ is then set whatever the tag
  // found there.
  tag_ = std::make_unique<TagLib::ID3v2::Tag>(this, offset);
  has_id3v2_ = true;
}

}  // namespace pellar::taglib
