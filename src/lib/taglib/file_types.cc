#include "lib/taglib/file_types.h"

#include <taglib/fileref.h>

#include <mutex>
#include <string_view>

#include "lib/taglib/dsdiff_file.h"
#include "lib/taglib/dsf_file.h"

namespace pellar::taglib {

namespace {

// Picks our file types by extension, case ignored, as TagLib does its own.
class DsdResolver : public TagLib::FileRef::FileTypeResolver {
 public:
  TagLib::File* createFile(TagLib::FileName file_name, bool read_properties,
                           TagLib::AudioProperties::ReadStyle style) const override {
    std::string_view name(file_name);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return nullptr;
    TagLib::String ext = TagLib::String(std::string(name.substr(dot + 1))).upper();
    if (ext == "DSF") return new DsfFile(file_name, read_properties, style);
    if (ext == "DFF") return new DsdiffFile(file_name, read_properties, style);
    return nullptr;
  }
};

}  // namespace

void RegisterFileTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    static const DsdResolver resolver;
    TagLib::FileRef::addFileTypeResolver(&resolver);
  });
}

TagLib::PropertyMap Properties(const TagLib::File& file) {
  if (auto* dsd = dynamic_cast<const DsdFile*>(&file)) return dsd->properties();
  return file.properties();
}

}  // namespace pellar::taglib
