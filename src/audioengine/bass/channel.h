#pragma once
// Channels: opening a source, the syncs of a playback range and the channel operations.

#include <cstdint>
#include <string>
#include <string_view>

#include "audioengine/bass/error.h"

namespace pellar::bass {

// How a source is opened.
enum SourceType : int {
  sourceTypeNone = 0,  // opened as an internet stream
  sourceTypeFile = 1,
  sourceTypeStream = 2,
  sourceTypeCustomStream = 3,
};

// The kind of a source: a custom stream when the bound factory claims it; a file when it begins
// with "/" or a drive ("C:\") and does not end with "/"; an internet stream when it begins with
// http://, https:// or icy:// in any letter case; otherwise none.
SourceType SourceTypeResolve(std::string_view source);

// A playback range in seconds within the source; `end` 0 means to the end.
struct Range {
  double start = 0;
  double end = 0;
};

// An engine channel handle; 0 is no channel. Every channel opened here is freed by the engine
// when it is stopped or ends; its handle then answers "invalid handle" (code 5).
class Channel {
 public:
  Channel() = default;
  explicit Channel(uint32_t handle) : handle_(handle) {}

  uint32_t ID() const { return handle_; }
  bool IsValid() const { return handle_ != 0; }

  Result<float> GetAttribute(uint32_t attribute) const;
  bass::Status SetAttribute(uint32_t attribute, float value) const;
  Result<float> GetVolume() const;
  bass::Status SetVolume(float value) const;
  // Up to the first zero byte; empty when the engine has none of that kind.
  std::string GetTags(uint32_t kind) const;

  bass::Status Play() const;  // without restart
  // Pauses a playing or stalled channel; in any other state nothing is done.
  bass::Status Pause() const;
  bass::Status Stop() const;
  // 0 stopped, 1 playing, 2 stalled, 3 paused.
  uint32_t Status() const;

  Result<double> GetPosition() const;
  bass::Status SetPosition(double seconds) const;
  // The length in seconds; "requested data is not available" when it is unknown (a live stream).
  Result<double> Duration() const;
  // Cut to whole numbers; 0 when the engine cannot tell.
  int Bitrate() const;
  int SampleRate() const;
  // The share of the file fetched, in percent; 0 when its end is not known yet.
  Result<float> DownloadPercent() const;

  bool operator==(const Channel&) const = default;

 private:
  uint32_t handle_ = 0;
};

// Opens the source as a channel of its kind (see SourceTypeResolve); the engine's error of the
// creating call on failure.
Result<Channel> NewChannel(std::string_view source);

// Installs the syncs of a range on `channel` and moves it to `start`: position set (11), stall
// (6) and device failure (13) forwarded; the start position reached (9); at `end`, or at the
// source's end when `end` is not after `start`, the channel stopped and the end (2) reported.
bass::Status CreateStreamFromRange(Channel channel, double start, double end,
                                   double start_position);

}  // namespace pellar::bass
