#include "lib/taglib/file_types.h"

#include <taglib/fileref.h>

#include <mutex>
#include <string_view>

#include "lib/taglib/dsdiff_file.h"
#include "lib/taglib/dsf_file.h"

namespace pellar::taglib {

namespace {

// The upper-cased text after the last dot of a name; empty without one.
TagLib::String ExtensionOf(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return TagLib::String(std::string(name.substr(dot + 1))).upper();
}

// Picks our file types by extension, case ignored, as TagLib does its own; for a file named
// by its path and for one read through a stream.
class DsdResolver : public TagLib::FileRef::StreamTypeResolver {
 public:
  TagLib::File* createFile(TagLib::FileName file_name, bool read_properties,
                           TagLib::AudioProperties::ReadStyle style) const override {
    const TagLib::String ext = ExtensionOf(file_name);
    if (ext == "DSF") return new DsfFile(file_name, read_properties, style);
    if (ext == "DFF") return new DsdiffFile(file_name, read_properties, style);
    return nullptr;
  }
  TagLib::File* createFileFromStream(TagLib::IOStream* stream, bool read_properties,
                                     TagLib::AudioProperties::ReadStyle style) const override {
    const TagLib::String ext = ExtensionOf(stream->name());
    if (ext == "DSF") return new DsfFile(stream, read_properties, style);
    if (ext == "DFF") return new DsdiffFile(stream, read_properties, style);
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
