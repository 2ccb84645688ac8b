#include "audioengine/player.h"

#include <string>

#include <fmt/format.h>

#include "audioengine/bass/devices.h"
#include "audioengine/bass/diagnostics.h"
#include "audioengine/bass/engine.h"
#include "bass.h"
#include "lib/utils/volume.h"

namespace pellar::audioengine {
namespace {

static_assert(kStopped == BASS_ACTIVE_STOPPED && kPlaying == BASS_ACTIVE_PLAYING &&
              kStalled == BASS_ACTIVE_STALLED && kPaused == BASS_ACTIVE_PAUSED);

// A missing or freed channel answers "invalid handle"; for stopping it that is no failure.
bool IsGone(const bass::BassError& error) { return error.Is(BASS_ERROR_HANDLE); }

Range FirstRange(const std::vector<Range>& ranges) { return ranges.empty() ? Range{} : ranges[0]; }

pellar::Status Passed(const bass::Status& status) {
  if (!status) return Fail(status.error().ToError());
  return {};
}

template <class T>
pellar::Result<T> Passed(const bass::Result<T>& result) {
  if (!result) return Fail(result.error().ToError());
  return *result;
}

// The longest position taken, in seconds (about 31 years): at the highest rates and widest
// frames its byte offset still fits the engine's 64-bit positions many times over.
constexpr double kLongestPosition = 1e9;

// Refuses a position that is not a number of seconds from 0 to kLongestPosition, before any
// arithmetic on it.
pellar::Status CheckPosition(const char* what, double seconds) {
  if (seconds >= 0 && seconds <= kLongestPosition) return {};
  return Fail(fmt::format("{} {} is not a position in the source", what, seconds),
              ErrorCode::kInvalidArgument);
}

pellar::Status CheckPositions(double start_position, const Range& range) {
  for (auto [what, seconds] :
       {std::pair{"start position", start_position}, std::pair{"range start", range.start},
        std::pair{"range end", range.end}})
    if (auto checked = CheckPosition(what, seconds); !checked) return checked;
  return {};
}

// Refuses a start position past the end of a source whose length is known (a range that
// starts past it the engine refuses itself).
pellar::Status CheckStart(bass::Channel channel, double start_position) {
  auto length = channel.Duration();
  if (!length || start_position <= *length) return {};
  return Fail(fmt::format("start position {} s is past the end of the source ({:.3f} s)",
                          start_position, *length),
              ErrorCode::kInvalidArgument);
}

}  // namespace

std::shared_ptr<Player> Player::Create(PlayerConfig config, std::shared_ptr<Streamer> streamer) {
  std::shared_ptr<Player> player(new Player(std::move(config), std::move(streamer)));
  player->Bind();
  return player;
}

Player::Player(PlayerConfig config, std::shared_ptr<Streamer> streamer)
    : config_(std::move(config)),
      volume_(config_.volume),
      last_volume_(config_.volume),
      streamer_(std::move(streamer)),
      logger_(config_.logger ? config_.logger : std::make_shared<StdLogger>()),
      device_manager_(device::Manager::NewManager()) {}

pellar::Result<std::shared_ptr<Player>> NewPlayer(PlayerConfig config,
                                                  std::shared_ptr<Streamer> streamer) {
  // Lives until the process exits; the engine's threads may call it to the last moment.
  static auto* player =
      new std::shared_ptr<Player>(Player::Create(std::move(config), std::move(streamer)));
  return *player;
}

void LookForOutputs() { (void)bass::GetDeviceInfoList(); }

// The engine keeps only a weak reference: a sync that comes after the player is gone is
// dropped.
void Player::Bind() {
  std::weak_ptr<Player> self = weak_from_this();
  bass::Bind(
      [self](uint32_t code, uint32_t channel, uint32_t data) {
        if (auto player = self.lock()) player->FireEvent(code, channel, data);
      },
      streamer_);
}

device::Manager& Player::DeviceManager() {
  thread::MutexLock lock(mu_);
  return device_manager_;
}

std::vector<device::Device> Player::GetDeviceList() { return DeviceManager().DeviceList(); }

pellar::Status Player::BassStart() { return Passed(bass::Start()); }
pellar::Status Player::BassStop() { return Passed(bass::Stop()); }
pellar::Status Player::Free() { return Passed(bass::Free()); }

bass::Channel Player::Channel() const {
  thread::MutexLock lock(mu_);
  return channel_;
}

pellar::Status Player::Play(std::string_view source, double start_position,
                            const std::vector<Range>& ranges) {
  if (source.empty()) return Fail("source is empty");
  const Range range = FirstRange(ranges);
  if (auto checked = CheckPositions(start_position, range); !checked) return checked;
  if (auto stopped = Stop(); !stopped)
    logger_->Write(log::Level::kError,
                   fmt::format("could not stop playing: {}", stopped.error().message()));
  auto opened = bass::NewChannel(source);
  if (!opened) return Fail(opened.error().wrap("could not create new channel"));
  bass::Channel channel = *opened;
  if (auto checked = CheckStart(channel, start_position); !checked) {
    (void)channel.Stop();
    return checked;
  }
  bass::Channel replaced;
  {
    thread::MutexLock lock(mu_);
    replaced = channel_;
    channel_ = channel;
    stopped_ = false;
    current_source_ = source;
  }
  // A concurrent Play may have made its own channel current meanwhile: it stops here.
  if (replaced.IsValid()) (void)replaced.Stop();

  // The start sync lies where playing starts: the start position, else the range start.
  const double start_sync = start_position > 0 ? start_position : range.start;
  if (auto made = bass::CreateStreamFromRange(channel, range.start, EffectiveEnd(channel, range),
                                              start_sync);
      !made) {
    (void)channel.Stop();  // frees it: nothing half set up stays open
    return Fail(made.error().wrap("could not create stream from range"));
  }
  {
    thread::MutexLock lock(mu_);
    current_range_ = range;
  }
  if (start_position > 0) {
    if (auto moved = channel.SetPosition(start_position); !moved) {
      logger_->Write(log::Level::kError, fmt::format("could not seek to {:f}: {}", start_position,
                                                     moved.error().Message()));
    } else {
      thread::MutexLock lock(mu_);
      current_position_ = start_position;
    }
  }
  {
    thread::MutexLock volume(volume_mu_);
    ApplyVolumeLocked(channel);
  }
  if (auto played = channel.Play(); !played) {
    (void)channel.Stop();
    return Fail(played.error().wrap("could not play source"));
  }
  return {};
}

pellar::Status Player::SetNext(std::string_view source, const std::vector<Range>& ranges) {
  // Opened and set up outside the lock (a cloud source may wait on the network); the track
  // that plays meanwhile can switch to the earlier prepared channel, never to a half-made one.
  const Range range = FirstRange(ranges);
  if (auto checked = CheckPositions(0, range); !checked) {
    DropNext();
    return checked;
  }
  auto opened = bass::NewChannel(source);
  if (!opened) {
    DropNext();
    return Fail(opened.error().ToError());
  }
  bass::Channel channel = *opened;
  if (auto made = bass::CreateStreamFromRange(channel, range.start, EffectiveEnd(channel, range),
                                              range.start);
      !made) {
    (void)channel.Stop();
    DropNext();
    return Fail(made.error().ToError());
  }
  bass::Channel replaced;
  {
    thread::MutexLock volume(volume_mu_);
    ApplyVolumeLocked(channel);
    thread::MutexLock lock(mu_);  // a later SetVolume finds it as the prepared channel
    replaced = next_channel_;
    next_channel_ = channel;
    next_source_ = source;
    next_range_ = range;
  }
  if (replaced.IsValid()) (void)replaced.Stop();  // frees the channel it replaces
  return {};
}

void Player::DropNext() {
  bass::Channel dropped;
  {
    thread::MutexLock lock(mu_);
    dropped = next_channel_;
    next_channel_ = {};
    next_source_.clear();
  }
  if (dropped.IsValid()) (void)dropped.Stop();
}

double Player::EffectiveEnd(bass::Channel channel, const Range& range) {
  if (range.end <= range.start) return range.end;
  auto length = channel.Duration();
  if (length && range.end >= *length) return 0;
  return range.end;
}

void Player::FireEvent(uint32_t code, uint32_t channel, uint32_t data) {
  std::shared_ptr<const PlayerEventHandler> handler;
  {
    thread::MutexLock lock(mu_);
    if (channel != 0 && channel == channel_.ID())
      if (auto found = event_handlers_.find(code); found != event_handlers_.end())
        handler = found->second;
  }
  if (handler) (*handler)(data);  // no lock held while a handler runs
  if (code == EventTrackEnd) SwitchToNext(channel);
  if (code == EventDeviceFail)
    logger_->Write(log::Level::kError,
                   "[audioengine] the output device is disconnected/disabled/failed");
}

// Runs on the engine's thread that reported the end, so that the next channel starts in the
// same callback. Only the end of the current track switches: a late end of a channel that was
// replaced or stopped by a command starts nothing.
void Player::SwitchToNext(uint32_t ended) {
  bass::Channel next;
  {
    thread::MutexLock lock(mu_);
    if (ended == 0 || ended != channel_.ID() || stopped_ || !next_channel_.IsValid()) return;
    next = next_channel_;
    channel_ = next;
    next_channel_ = {};
    current_source_ = std::move(next_source_);
    next_source_.clear();
    current_range_ = next_range_;
    current_position_ = next_range_.start;
  }
  if (auto played = next.Play(); !played)
    logger_->Write(log::Level::kError, fmt::format("[audioengine] could not play next channel: {}",
                                                   played.error().Message()));
}

void Player::ApplyVolumeLocked(bass::Channel channel) {
  float value;
  {
    thread::MutexLock lock(mu_);
    value = volume_;
  }
  if (auto set = channel.SetVolume(value); !set)
    logger_->Write(log::Level::kError,
                   fmt::format("could not set volume for channel: {}", set.error().Message()));
}

pellar::Result<float> Player::GetVolume() const {
  bass::Channel channel;
  {
    thread::MutexLock lock(mu_);
    if (!channel_.IsValid()) return volume_;
    channel = channel_;
  }
  return Passed(channel.GetVolume());
}

pellar::Status Player::SetVolume(float value) {
  thread::MutexLock volume(volume_mu_);
  return SetVolumeLocked(static_cast<float>(utils::ClampVolume(value)));
}

pellar::Status Player::SetVolumeLocked(float value) {
  bass::Channel channel, next;
  {
    thread::MutexLock lock(mu_);
    volume_ = value;
    channel = channel_;
    next = next_channel_;
  }
  if (next.IsValid()) (void)next.SetVolume(value);  // it plays at the switch with this volume
  if (!channel.IsValid()) return {};
  if (auto set = channel.SetVolume(value); !set && !IsGone(set.error()))
    return Fail(set.error().ToError());
  return {};
}

pellar::Status Player::Mute() {
  thread::MutexLock volume(volume_mu_);
  auto current = GetVolume();
  if (!current) return Fail(current.error());
  if (*current > 0) {
    {
      thread::MutexLock lock(mu_);
      last_volume_ = *current;
    }
    return SetVolumeLocked(0);
  }
  float restored;
  {
    thread::MutexLock lock(mu_);
    restored = last_volume_;
  }
  return SetVolumeLocked(restored);
}

pellar::Status Player::Pause() {
  if (Status() != kPlaying) return Fail("the track did not playing");
  return Passed(Channel().Pause());
}

pellar::Status Player::Resume() {
  if (Status() != kPaused) return Fail("the track did not start playing");
  return Passed(Channel().Play());
}

pellar::Status Player::Stop() {
  bass::Channel channel;
  {
    thread::MutexLock lock(mu_);
    channel = channel_;
    stopped_ = true;
  }
  if (auto stopped = channel.Stop(); !stopped && !IsGone(stopped.error()))
    return Fail(stopped.error().ToError());
  return {};
}

pellar::Result<double> Player::GetPosition() const {
  bass::Channel channel = Channel();
  if (!channel.IsValid()) return 0.0;
  return Passed(channel.GetPosition());
}

pellar::Status Player::SetPosition(double seconds) {
  bass::Channel channel = Channel();
  if (!channel.IsValid()) return {};
  return Passed(channel.SetPosition(seconds));
}

pellar::Result<double> Player::Duration() const {
  bass::Channel channel = Channel();
  if (!channel.IsValid()) return 0.0;
  return Passed(channel.Duration());
}

pellar::Result<float> Player::DownloadPercent() const {
  bass::Channel channel = Channel();
  if (!channel.IsValid()) return 0.0f;
  return Passed(channel.DownloadPercent());
}

PlayStatus Player::Status() const {
  bass::Channel channel = Channel();
  return channel.IsValid() ? static_cast<PlayStatus>(channel.Status()) : kStopped;
}

int Player::SampleRate() const {
  bass::Channel channel = Channel();
  return channel.IsValid() ? channel.SampleRate() : 0;
}

int Player::Bitrate() const {
  bass::Channel channel = Channel();
  return channel.IsValid() ? channel.Bitrate() : 0;
}

pellar::Status Player::SetEventHandler(PlayerEvent event) {
  thread::MutexLock lock(mu_);
  switch (event.type) {
    case EventDeviceListChanged:
      return Passed(device_manager_.OnDeviceListChanged(std::move(event.handler)));
    case EventJackIsConnected:
      return Passed(device_manager_.OnJackIsConnected(std::move(event.handler)));
    case EventAudioServiceRestarted:
      return Passed(device_manager_.OnAudioServiceRestarted(std::move(event.handler)));
    default:
      break;
  }
  if (event_handlers_.contains(event.type)) return Fail("handler already set");
  event_handlers_[event.type] =
      std::make_shared<const PlayerEventHandler>(std::move(event.handler));
  return {};
}

pellar::Status Player::SetOutputDevice(uint8_t index) {
  const PlayStatus status = Status();
  double position = -1;  // unknown: the track starts again at its range start
  if (status == kPlaying || status == kStalled) {
    if (auto at = GetPosition()) position = *at;
    if (auto stopped = Stop(); !stopped)
      bass::Diagnostic("could not stop playing: " + stopped.error().message());
  }
  pellar::Status result;
  bool reinitialised = false;
  if (auto device = device::NewDevice(index); !device) {
    result = Fail("no output device with index " + std::to_string(index));
  } else if (!device->is_current) {
    reinitialised = true;
    result = Passed(DeviceManager().SetOutputDevice(*device));
  }
  Bind();  // a new output comes with an empty engine object

  std::string source, next;
  Range range, next_range;
  {
    thread::MutexLock lock(mu_);
    source = current_source_;
    range = current_range_;
    next = next_source_;
    next_range = next_range_;
  }
  if (status == kPlaying && !source.empty())
    if (auto played = Play(source, position, {range}); !played)
      bass::Diagnostic("could not play source '" + source + "': " + played.error().message());
  // The prepared channel went with the old output: prepare it again on the new one.
  if (reinitialised && !next.empty())
    if (auto prepared = SetNext(next, {next_range}); !prepared)
      logger_->Write(log::Level::kError,
                     fmt::format("could not prepare next channel: {}", prepared.error().message()));
  return result;
}

}  // namespace pellar::audioengine
