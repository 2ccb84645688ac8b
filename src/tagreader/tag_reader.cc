#include "tagreader/tag_reader.h"

#include <taglib/fileref.h>
#include <taglib/infotag.h>
#include <taglib/tag.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "lib/taglib/bounded_stream.h"
#include "lib/taglib/file_types.h"
#include "lib/utils/picture_limit.h"
#include "tagreader/audio_properties.h"
#include "tagreader/info_text.h"
#include "tagreader/native_helpers.h"

namespace pellar::tagreader {

namespace {

std::string Text(const TagLib::String& text) { return text.to8Bit(true); }

// The file's tag. TagLib gives only the ID3v2 tag of a WAV file; one tagged only in a RIFF
// INFO chunk, as ffmpeg and many rippers write them, is read from that chunk.
const TagLib::Tag* TagOf(const TagLib::FileRef& ref) {
  if (const auto* wav = dynamic_cast<const TagLib::RIFF::WAV::File*>(ref.file());
      wav && !wav->hasID3v2Tag() && wav->hasInfoTag()) {
    return wav->InfoTag();
  }
  return ref.tag();
}

}  // namespace

struct File::Native {
  // Read through by `ref`, so destroyed after it.
  std::unique_ptr<taglib::BoundedStream> stream;
  TagLib::FileRef ref;
  AudioProperties audio;
  // Built on first use: the five property getters share it.
  std::optional<TagLib::PropertyMap> properties;

  const TagLib::PropertyMap& Properties() {
    if (!properties) properties = taglib::Properties(*ref.file());
    return *properties;
  }
};

// The value `get` reads from the file's tag; T{} without a tag.
template <class T, class Get>
T File::WithTag(Get get) const {
  const TagLib::Tag* tag = native_ ? TagOf(native_->ref) : nullptr;
  return tag ? T(get(*tag)) : T{};
}

// The value `get` reads from the file's settled audio properties; T{} once closed.
template <class T, class Get>
T File::WithProperties(Get get) const {
  return native_ ? T(get(native_->audio)) : T{};
}

Result<File> File::Read(const std::filesystem::path& path) {
  std::vector<std::unique_ptr<taglib::BoundedStream>> streams;  // outlive the references to them
  std::unique_ptr<Native> native;
  TaglibReading taglib;
  taglib::RegisterFileTypes();
  // The stream's name is the path's own bytes: TagLib picks the file type by its extension.
  // A file with legacy INFO text is opened twice; the last opening's stream is kept.
  native = std::make_unique<Native>();
  native->ref = OpenDecodingInfoText([&] {
    auto stream = taglib::BoundedStream::Open(path);
    if (!stream) return TagLib::FileRef();
    streams.push_back(std::move(*stream));
    return TagLib::FileRef(streams.back().get(), true, TagLib::AudioProperties::Average);
  });
  if (native->ref.isNull()) return Fail("invalid file", ErrorCode::kInvalidArgument);
  native->stream = std::move(streams.back());
  taglib = ReadTaglibProperties(*native->ref.file(), *native->stream);
  native->audio = Settle(path, taglib);
  return File(std::move(native));
}

File::File(std::unique_ptr<Native> native) : native_(std::move(native)) {}
File::File(File&&) noexcept = default;
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    native_ = std::move(other.native_);
  }
  return *this;
}
File::~File() { Close(); }

void File::Close() { native_.reset(); }

std::string File::Title() const {
  return WithTag<std::string>([](const TagLib::Tag& tag) { return Text(tag.title()); });
}
std::string File::Artist() const {
  return WithTag<std::string>([](const TagLib::Tag& tag) { return Text(tag.artist()); });
}
std::string File::Album() const {
  return WithTag<std::string>([](const TagLib::Tag& tag) { return Text(tag.album()); });
}
std::string File::Genre() const {
  return WithTag<std::string>([](const TagLib::Tag& tag) { return Text(tag.genre()); });
}
std::int64_t File::Year() const {
  return WithTag<std::int64_t>([](const TagLib::Tag& tag) { return tag.year(); });
}
std::int64_t File::Track() const {
  return WithTag<std::int64_t>([](const TagLib::Tag& tag) -> std::int64_t {
    // TagLib reads a RIFF INFO chunk's track from IPRT; many taggers write it as ITRK.
    if (const auto* info = dynamic_cast<const TagLib::RIFF::Info::Tag*>(&tag);
        info && tag.track() == 0)
      return std::max(0, info->fieldText("ITRK").stripWhiteSpace().toInt());
    return tag.track();
  });
}

std::string File::AlbumArtist() const {
  if (!native_) return "";
  return StringValue(native_->Properties(), "ALBUMARTIST").value_or("");
}

std::int32_t File::IntValue(const char* key) const {
  if (!native_) return 0;
  return tagreader::IntValue(native_->ref.file(), native_->Properties(), key);
}

std::int32_t File::TotalTracks() const { return IntValue("TOTALTRACKS"); }
std::int32_t File::DiscNumber() const { return IntValue("DISCNUMBER"); }
std::int32_t File::TotalDisks() const { return IntValue("TOTALDISCS"); }
bool File::IsCompilation() const { return IntValue("COMPILATION") == 1; }

std::chrono::nanoseconds File::Length() const {
  return WithProperties<std::chrono::nanoseconds>([](const AudioProperties& audio) {
    return std::chrono::floor<std::chrono::seconds>(audio.length);
  });
}
int File::Bitrate() const {
  return WithProperties<int>([](const AudioProperties& audio) { return audio.bitrate; });
}
int File::Samplerate() const {
  return WithProperties<int>([](const AudioProperties& audio) { return audio.samplerate; });
}

std::string File::Artwork() const {
  TagLib::ByteVector picture =
      ReadArtworkData(native_ ? native_->ref.file() : nullptr, utils::kPictureCapacity);
  return std::string(picture.data(), picture.size());
}

}  // namespace pellar::tagreader
