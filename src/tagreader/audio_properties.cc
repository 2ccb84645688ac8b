#include "tagreader/audio_properties.h"

#include <taglib/apefooter.h>
#include <taglib/apetag.h>
#include <taglib/modfilebase.h>
#include <taglib/mp4file.h>
#include <taglib/mp4properties.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegproperties.h>

#include <cstdio>
#include <optional>

#include "lib/taglib/dsd_properties.h"
#include "tagreader/mpeg_frames.h"

namespace pellar::tagreader {

namespace {

using namespace std::chrono_literals;

// The highest sample rate of PCM audio, and of 1-bit DSD audio (DSD1024).
constexpr int kMaxPcmSamplerate = 768'000;
constexpr int kMaxDsdSamplerate = 1024 * 44'100;
// More than eight channels at the highest DSD rate carry.
constexpr int kMaxBitrate = 400'000;
// Longer than any recording a music library holds; TagLib's millisecond counts overflow
// past 24 days.
constexpr auto kMaxLength = std::chrono::milliseconds(std::chrono::days(7));

// SBR halves the rate an AAC header may state; the core rate is then 24 kHz at most.
constexpr int kMaxSbrCoreSamplerate = 24'000;

// `figures` with every value out of range as 0. A sample rate out of range makes the whole
// reading unknown: a file's length and bitrate are worked out from it.
AudioProperties Plausible(AudioProperties figures, int max_samplerate) {
  if (figures.samplerate < 0 || figures.samplerate > max_samplerate) return {};
  if (figures.length < 0ms || figures.length > kMaxLength) figures.length = 0ms;
  if (figures.bitrate < 0 || figures.bitrate > kMaxBitrate) figures.bitrate = 0;
  return figures;
}

// The frame reader's view of the stream TagLib reads the file through.
class StreamSource : public ByteSource {
 public:
  explicit StreamSource(taglib::BoundedStream& stream) : stream_(stream) {}
  std::size_t ReadAt(std::int64_t offset, std::span<char> out) override {
    return stream_.ReadAt(offset, out);
  }

 private:
  taglib::BoundedStream& stream_;
};

// The frames of an MPEG file: from its first frame to the tags at its end (APE, then ID3v1).
Result<AudioProperties> MeasureMpegFile(TagLib::MPEG::File& file, taglib::BoundedStream& stream) {
  const long begin = file.firstFrameOffset();
  long end = file.length();
  if (file.hasID3v1Tag()) end -= 128;
  if (file.hasAPETag()) end -= static_cast<long>(file.APETag()->footer()->completeTagSize());
  StreamSource source(stream);
  return MeasureMpegFrames(source, begin, end);
}

// The length of the sound iTunes' gapless statement gives an MP4 ("iTunSMPB": the encoder's
// priming, its padding and the frames of sound between, in hexadecimal), which TagLib's
// length counts in; none when the file has no such statement.
std::optional<std::chrono::milliseconds> GaplessLength(TagLib::File& file, int samplerate) {
  auto* mp4 = dynamic_cast<TagLib::MP4::File*>(&file);
  if (!mp4 || !mp4->tag() || samplerate <= 0) return std::nullopt;
  constexpr const char* kKey = "----:com.apple.iTunes:iTunSMPB";
  if (!mp4->tag()->contains(kKey)) return std::nullopt;
  const TagLib::StringList values = mp4->tag()->item(kKey).toStringList();
  if (values.isEmpty()) return std::nullopt;
  unsigned long long zero = 0, priming = 0, padding = 0, frames = 0;
  if (std::sscanf(values.front().to8Bit().c_str(), " %llx %llx %llx %llx", &zero, &priming,
                  &padding, &frames) != 4 ||
      frames == 0 || frames > INT32_MAX)
    return std::nullopt;
  return std::chrono::milliseconds((frames * 1000 + static_cast<unsigned>(samplerate) / 2) /
                                   static_cast<unsigned>(samplerate));
}

}  // namespace

TaglibReading ReadTaglibProperties(TagLib::File& file, taglib::BoundedStream& stream) {
  const TagLib::AudioProperties* props = file.audioProperties();
  if (!props) return {{}, Doubt::kLength};
  TaglibReading reading;
  // TagLib's lengthInMilliseconds knows only TagLib's own property types.
  const auto* dsd = dynamic_cast<const taglib::DsdProperties*>(props);
  reading.properties = Plausible(
      {std::chrono::milliseconds(dsd ? dsd->lengthInMilliseconds() : props->lengthInMilliseconds()),
       props->bitrate(), props->sampleRate()},
      dsd ? kMaxDsdSamplerate : kMaxPcmSamplerate);

  const auto* mp4 = dynamic_cast<const TagLib::MP4::Properties*>(props);
  if (auto gapless = GaplessLength(file, reading.properties.samplerate))
    reading.properties.length = *gapless;
  if (const auto* mpeg = dynamic_cast<const TagLib::MPEG::Properties*>(props);
      mpeg && !mpeg->xingHeader()) {
    if (auto measured = MeasureMpegFile(dynamic_cast<TagLib::MPEG::File&>(file), stream))
      reading.properties = Plausible(*measured, kMaxPcmSamplerate);
  }
  if (dynamic_cast<const TagLib::Mod::FileBase*>(&file))
    reading.doubt = Doubt::kModule;
  else if (mp4 && mp4->codec() == TagLib::MP4::Properties::Unknown)
    reading.doubt = Doubt::kCodec;
  else if (reading.properties.length == 0ms)
    reading.doubt = Doubt::kLength;
  else if (mp4 && mp4->codec() == TagLib::MP4::Properties::AAC &&
           reading.properties.samplerate <= kMaxSbrCoreSamplerate)
    reading.doubt = Doubt::kSamplerate;
  return reading;
}

AudioProperties Settle(const std::filesystem::path& path, const TaglibReading& taglib) {
  AudioProperties settled = taglib.properties;
  if (taglib.doubt == Doubt::kNone) return settled;
  auto measured = MeasureStream(path, taglib.doubt);
  if (!measured) return settled;
  AudioProperties stream = Plausible(*measured, kMaxPcmSamplerate);
  // The rate the stream plays at stands (SBR and PS double the stated one).
  if (stream.samplerate > 0) settled.samplerate = stream.samplerate;
  if ((taglib.doubt != Doubt::kSamplerate || settled.length == 0ms) && stream.length > 0ms)
    settled.length = stream.length;
  if ((taglib.doubt == Doubt::kModule || taglib.doubt == Doubt::kCodec || settled.bitrate == 0) &&
      stream.bitrate > 0)
    settled.bitrate = stream.bitrate;
  return settled;
}

}  // namespace pellar::tagreader
