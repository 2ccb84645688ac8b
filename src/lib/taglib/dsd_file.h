#pragma once
// What the DSF and DSDIFF file types share: a read-only TagLib file with an
// ID3v2 tag and the properties of a 1-bit DSD stream.

#include <taglib/id3v2tag.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

#include <memory>

#include "lib/taglib/dsd_properties.h"

namespace pellar::taglib {

class DsdFile : public TagLib::File {
 public:
  ~DsdFile() override;

  // The ID3v2 tag; an empty one when the file has none. Never null.
  TagLib::ID3v2::Tag* tag() const override { return tag_.get(); }
  // Null when the file is not valid or properties were not asked for.
  DsdProperties* audioProperties() const override { return properties_.get(); }
  // Writing is not supported.
  bool save() override { return false; }
  bool hasID3v2Tag() const { return has_id3v2_; }
  // The tag's property map (TagLib's File::properties() cannot reach it).
  TagLib::PropertyMap properties() const { return tag_->properties(); }

 protected:
  explicit DsdFile(TagLib::FileName file);
  explicit DsdFile(TagLib::IOStream* stream);

  // Reads the ID3v2 tag that starts at `offset`.
  void ReadTag(long offset);

  std::unique_ptr<TagLib::ID3v2::Tag> tag_;
  std::unique_ptr<DsdProperties> properties_;
  bool has_id3v2_ = false;
};

}  // namespace pellar::taglib
