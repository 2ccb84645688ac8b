#pragma once
// DSDIFF (Philips' DSD interchange file) as a TagLib file type: properties from
// its "PROP" and sound chunks, tags from its "ID3 " chunk. Read-only.

#include "lib/taglib/dsd_file.h"

namespace pellar::taglib {

class DsdiffFile : public DsdFile {
 public:
  explicit DsdiffFile(TagLib::FileName file, bool read_properties = true,
                      TagLib::AudioProperties::ReadStyle style = TagLib::AudioProperties::Average);
  explicit DsdiffFile(TagLib::IOStream* stream, bool read_properties = true,
                      TagLib::AudioProperties::ReadStyle style = TagLib::AudioProperties::Average);

 private:
  void Parse(bool read_properties, TagLib::AudioProperties::ReadStyle style);
};

}  // namespace pellar::taglib
