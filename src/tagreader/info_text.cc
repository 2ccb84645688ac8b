#include "tagreader/info_text.h"

#include <taglib/infotag.h>

#include <string>
#include <string_view>

#include "lib/encoding/encoding.h"
#include "lib/utf8proc/utf8proc.h"

namespace pellar::tagreader {
namespace {

// What the handler does for the file being opened on this thread.
struct InfoReading {
  bool gathering = true;  // first pass: collect the text; second: decode it
  std::string sample;     // every field's bytes, one a line
};

thread_local InfoReading* reading = nullptr;

class LegacyInfoText : public TagLib::RIFF::Info::StringHandler {
 public:
  TagLib::String parse(const TagLib::ByteVector& data) const override {
    std::string_view bytes(data.data(), data.size());
    bytes = bytes.substr(0, bytes.find('\0'));  // the field's terminator and padding
    if (reading && reading->gathering) reading->sample.append(bytes).append("\n");
    if (reading && !reading->gathering) {
      return {encoding::ConvertToUTF8(bytes, reading->sample), TagLib::String::UTF8};
    }
    return {encoding::ConvertToUTF8(bytes), TagLib::String::UTF8};
  }
};

struct Reading {
  explicit Reading(InfoReading& info) { reading = &info; }
  ~Reading() { reading = nullptr; }
};

}  // namespace

TagLib::FileRef OpenDecodingInfoText(const std::function<TagLib::FileRef()>& open) {
  // TagLib keeps the handler for the rest of the process.
  [[maybe_unused]] static const bool installed = [] {
    TagLib::RIFF::Info::Tag::setStringHandler(new LegacyInfoText);
    return true;
  }();
  InfoReading info;
  TagLib::FileRef ref;
  {
    Reading gathering(info);
    ref = open();
  }
  if (utf8proc::IsValid(info.sample)) return ref;  // no INFO text, or all of it UTF-8
  info.gathering = false;
  Reading decoding(info);
  return open();
}

}  // namespace pellar::tagreader
