#pragma once
// DSF (Sony's DSD stream file) as a TagLib file type: properties from its
// "fmt " chunk, tags from the ID3v2 tag its header points at. Read-only.

#include "lib/taglib/dsd_file.h"

namespace pellar::taglib {

class DsfFile : public DsdFile {
 public:
  explicit DsfFile(TagLib::FileName file, bool read_properties = true,
                   TagLib::AudioProperties::ReadStyle style = TagLib::AudioProperties::Average);
  explicit DsfFile(TagLib::IOStream* stream, bool read_properties = true,
                   TagLib::AudioProperties::ReadStyle style = TagLib::AudioProperties::Average);

 private:
  void Parse(bool read_properties, TagLib::AudioProperties::ReadStyle style);
};

}  // namespace pellar::taglib
