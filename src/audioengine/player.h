#pragma once
// The process-wide audio engine: the current channel and the prepared next one, playback
// within a range of a source, the gapless switch at the end of a track, volume across
// channels, the engine's events for registered handlers and the move to another output.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "audioengine/bass/channel.h"
#include "audioengine/bass/streamer.h"
#include "audioengine/device/manager.h"
#include "audioengine/logger.h"
#include "lib/errors/error.h"
#include "lib/thread/mutex.h"

namespace pellar::audioengine {

using bass::Range;
using bass::Streamer;

// What the current channel is doing, numbered as the engine numbers it.
enum PlayStatus : int { kStopped = 0, kPlaying = 1, kStalled = 2, kPaused = 3 };

// The engine event codes.
enum EventCode : uint32_t {
  EventTrackEnd = 2,    // a channel's range end or end, after it was stopped
  EventStall = 6,       // data 0 stalled, 1 resumed
  EventTrackStart = 9,  // the start position was reached
  EventPositionSet = 11,
  EventDeviceFail = 13,
  EventDeviceListChanged = 15,  // raised by nothing here; handled by the device manager
  EventJackIsConnected = 16,
  EventAudioServiceRestarted = 17,
};

// Takes the sync's data word.
using PlayerEventHandler = std::function<void(uint32_t data)>;

struct PlayerEvent {
  uint32_t type = 0;
  bool one_time = false;  // not read
  PlayerEventHandler handler;
};

struct PlayerConfig {
  int8_t device_id = -1;  // not read: the output starts on the system's default device
  uint32_t frequency = 0;
  uint32_t flags = 0;
  float volume = 1;                       // 1 full volume, 0 silence
  std::shared_ptr<utils::Logger> logger;  // a StdLogger when empty
};

// Commands come on callers' threads; FireEvent and the handlers it calls run on the engine's
// threads. One lock guards every field the two share and is held only to read or swap them,
// never across an engine call: the engine may hold a channel while it runs a sync that needs
// the lock.
class Player : public std::enable_shared_from_this<Player> {
 public:
  // A fresh player that initialises the output on the default device and binds the engine
  // to itself. NewPlayer keeps the process's one; tests make their own.
  static std::shared_ptr<Player> Create(PlayerConfig config, std::shared_ptr<Streamer> streamer);

  device::Manager& DeviceManager();
  std::vector<device::Device> GetDeviceList();
  pellar::Status BassStart();
  pellar::Status BassStop();
  pellar::Status Free();  // when the program exits
  // Moves playback to the output at `index`, the playing track going on from its position.
  pellar::Status SetOutputDevice(uint8_t index);

  bass::Channel Channel() const;

  // Plays `source` within the first range (the whole source without one), from
  // `start_position` seconds of the source when it is above 0. The current track is stopped
  // first.
  pellar::Status Play(std::string_view source, double start_position,
                      const std::vector<Range>& ranges = {});
  // Prepares the track that follows the current one without a gap; replaces, and frees, a
  // track prepared before. On failure no track is prepared.
  pellar::Status SetNext(std::string_view source, const std::vector<Range>& ranges = {});

  pellar::Result<float> GetVolume() const;
  // Also for every later channel; a channel that is gone is no error. The value is kept as
  // utils::ClampVolume gives it.
  pellar::Status SetVolume(float value);
  // Silences, or gives back the volume from before the silence.
  pellar::Status Mute();

  pellar::Status Pause();   // only while playing
  pellar::Status Resume();  // only while paused
  pellar::Status Stop();    // the channel stays current (the engine frees it)

  // Seconds within the source; 0 without a channel.
  pellar::Result<double> GetPosition() const;
  pellar::Status SetPosition(double seconds);
  pellar::Result<double> Duration() const;
  pellar::Result<float> DownloadPercent() const;
  // kStopped also without a channel.
  PlayStatus Status() const;
  int SampleRate() const;
  int Bitrate() const;

  // One handler per code; codes 15, 16 and 17 go to the device manager and replace.
  pellar::Status SetEventHandler(PlayerEvent event);
  // The engine's event sink: calls the handler when `channel` is the current one, and at the
  // end of the current track switches to the prepared one.
  void FireEvent(uint32_t code, uint32_t channel, uint32_t data);

 private:
  Player(PlayerConfig config, std::shared_ptr<Streamer> streamer);

  void Bind();
  void SwitchToNext(uint32_t ended) EXCLUDES(mu_);
  // Sets a channel's volume to the player's. The caller holds volume_mu_ until the channel is
  // published, so no volume change falls between the two. Command threads only.
  void ApplyVolumeLocked(bass::Channel channel) REQUIRES(volume_mu_) EXCLUDES(mu_);
  pellar::Status SetVolumeLocked(float value) REQUIRES(volume_mu_) EXCLUDES(mu_);
  void DropNext() EXCLUDES(mu_);
  // The end to give the engine: an end at or past the source's length is its end (0), whose
  // sync fires where a position sync at the very last frame would not.
  static double EffectiveEnd(bass::Channel channel, const Range& range);

  // Serialises the volume writes of command threads, so the last one wins on every channel.
  // Held across engine calls; the engine's threads never take it.
  thread::Mutex volume_mu_ ACQUIRED_BEFORE(mu_);
  mutable thread::Mutex mu_;
  const PlayerConfig config_;
  bass::Channel channel_ GUARDED_BY(mu_);
  bass::Channel next_channel_ GUARDED_BY(mu_);
  float volume_ GUARDED_BY(mu_);
  float last_volume_ GUARDED_BY(mu_);
  std::unordered_map<uint32_t, std::shared_ptr<const PlayerEventHandler>> event_handlers_
      GUARDED_BY(mu_);
  const std::shared_ptr<Streamer> streamer_;
  const std::shared_ptr<utils::Logger> logger_;
  // Its handlers are set under mu_; its other calls keep no state of their own.
  device::Manager device_manager_;
  std::string current_source_ GUARDED_BY(mu_);
  double current_position_ GUARDED_BY(mu_) = 0;
  Range current_range_ GUARDED_BY(mu_);
  // What the prepared channel plays; current after the switch.
  std::string next_source_ GUARDED_BY(mu_);
  Range next_range_ GUARDED_BY(mu_);
  // The current channel was stopped by a command: its end, if already under way, starts
  // nothing.
  bool stopped_ GUARDED_BY(mu_) = false;
};

// The process's one player, made on the first call; later calls ignore their arguments. The
// error is always empty.
pellar::Result<std::shared_ptr<Player>> NewPlayer(PlayerConfig config,
                                                  std::shared_ptr<Streamer> streamer);

// Lists the outputs once ahead of the first NewPlayer, from any thread. The first look at the
// sound system loads its libraries and reaches its server, which a caller can have done beside
// other work; the player's start still asks for the list, then at little cost.
void LookForOutputs();

}  // namespace pellar::audioengine
