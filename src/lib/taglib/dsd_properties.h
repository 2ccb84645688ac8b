#pragma once
// Audio properties of a 1-bit DSD stream, shared by the DSF and DSDIFF file types.

#include <taglib/audioproperties.h>

#include <cstdint>

namespace pellar::taglib {

class DsdProperties : public TagLib::AudioProperties {
 public:
  // `sample_count` counts samples of one channel.
  DsdProperties(int sample_rate, int channels, std::uint64_t sample_count, ReadStyle style);

  int length() const override { return length_ms_ / 1000; }
  int lengthInSeconds() const { return length_ms_ / 1000; }
  int lengthInMilliseconds() const { return length_ms_; }
  // Kilobits per second of the uncompressed stream.
  int bitrate() const override { return bitrate_; }
  int sampleRate() const override { return sample_rate_; }
  int channels() const override { return channels_; }
  std::uint64_t sampleCount() const { return sample_count_; }

 private:
  int sample_rate_;
  int channels_;
  std::uint64_t sample_count_;
  int length_ms_;
  int bitrate_;
};

}  // namespace pellar::taglib
