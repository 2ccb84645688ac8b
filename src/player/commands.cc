#include "player/commands.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "lib/decode/decode.h"
#include "player/source.h"

namespace pellar::player {
namespace {

struct Services {
  Service* ps;
  std::function<cache::ItemCache*()> offline;
};

struct PlayParams {
  std::string source;
  double startPosition = 0;
  double start = 0;
  double end = 0;
};
PELLAR_FIELDS(PlayParams, source, startPosition, start, end);

struct SetNextTrackParams {
  std::string source;
  double start = 0;
  double end = 0;
};
PELLAR_FIELDS(SetNextTrackParams, source, start, end);

struct SeekParams {
  double secondCount = 0;
};
PELLAR_FIELDS(SeekParams, secondCount);

struct SeekToTimeParams {
  double position = 0;
};
PELLAR_FIELDS(SeekToTimeParams, position);

struct SetVolumeParams {
  double volume = 0;
};
PELLAR_FIELDS(SetVolumeParams, volume);

struct SetOutputParams {
  uint8_t outputId = 0;
};
PELLAR_FIELDS(SetOutputParams, outputId);

// One range when the end is set, else the whole file.
std::vector<audioengine::Range> RangesOf(double start, double end) {
  if (end > 0) return {{start, end}};
  return {};
}

// What the engine plays for what the interface sent.
std::unique_ptr<Source> SourceOf(const Services& s, const std::string& source) {
  Service* service = s.ps;
  return NewSource(source, s.offline ? s.offline() : nullptr,
                   [service](const std::string& id) { return service->DownloadURL(id); });
}

Result<rpc::Data> None(const Status& status) {
  if (!status) return std::unexpected(status.error());
  return rpc::Data();
}

// A 32-bit value as the number of its own shortest text (0.3, not 0.30000001192092896).
nlohmann::json Number(float value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  double widened = value;
  std::from_chars(text, written.ptr, widened);
  return widened;
}

nlohmann::json Number(double value) { return value; }

template <class T>
Result<rpc::Data> Value(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return rpc::Data(Number(*result));
}

Result<rpc::Data> Play(const Services& s, const rpc::Cmd& request) {
  auto params = rpc::Decode<PlayParams>(request);
  if (!params) return std::unexpected(params.error());
  // The text played; a cloud item's address is asked for once "trackLoading" is out.
  std::string source = params->source;
  auto resolve = [&]() -> Result<std::string> {
    auto resolved = SourceOf(s, params->source)->Resolve();
    if (resolved) source = *resolved;
    return resolved;
  };
  if (auto played =
          s.ps->Play(resolve, params->startPosition, RangesOf(params->start, params->end));
      !played)
    return Fail(played.error().wrap("can't play source '" + source + "'"));
  return rpc::Data();
}

Result<rpc::Data> PlayPause(const Services& s, const rpc::Cmd&) {
  if (s.ps->StatusPlaying()) return None(s.ps->Pause());
  // Nothing to resume: the interface plays its current entry.
  if (!s.ps->Resume()) s.ps->Push("resume");
  return rpc::Data();
}

Result<rpc::Data> SetNextTrack(const Services& s, const rpc::Cmd& request) {
  auto params = rpc::Decode<SetNextTrackParams>(request);
  if (!params) return std::unexpected(params.error());
  if (auto set = s.ps->SetNextTrack(SourceOf(s, params->source)->String(),
                                    RangesOf(params->start, params->end));
      !set)
    return Fail(set.error().wrap("can't set next track, source '" + params->source + "'"));
  return rpc::Data();
}

Result<rpc::Data> Pause(const Services& s, const rpc::Cmd&) { return None(s.ps->Pause()); }
Result<rpc::Data> Stop(const Services& s, const rpc::Cmd&) { return None(s.ps->Stop()); }

Result<rpc::Data> Next(const Services& s, const rpc::Cmd&) {
  s.ps->Push("next");
  return rpc::Data();
}

Result<rpc::Data> Prev(const Services& s, const rpc::Cmd&) {
  s.ps->Push("prev");
  return rpc::Data();
}

Result<rpc::Data> Seek(const Services& s, const rpc::Cmd& request) {
  auto params = rpc::Decode<SeekParams>(request);
  if (!params) return std::unexpected(params.error());
  return None(s.ps->Seek(params->secondCount));
}

Result<rpc::Data> SeekToTime(const Services& s, const rpc::Cmd& request) {
  auto params = rpc::Decode<SeekToTimeParams>(request);
  if (!params) return std::unexpected(params.error());
  return None(s.ps->Player().SetPosition(params->position));
}

Result<rpc::Data> GetVolume(const Services& s, const rpc::Cmd&) {
  return Value(s.ps->Player().GetVolume());
}

Result<rpc::Data> SetVolume(const Services& s, const rpc::Cmd& request) {
  auto params = rpc::Decode<SetVolumeParams>(request);
  if (!params) return std::unexpected(params.error());
  const float volume = audioengine::Player::ClampVolume(params->volume);
  if (auto set = s.ps->Player().SetVolume(volume); !set) return std::unexpected(set.error());
  return rpc::Data(Number(volume));
}

Result<rpc::Data> Mute(const Services& s, const rpc::Cmd&) { return None(s.ps->Player().Mute()); }

Result<rpc::Data> GetDownloadPercent(const Services& s, const rpc::Cmd&) {
  return Value(s.ps->Player().DownloadPercent());
}

Result<rpc::Data> Duration(const Services& s, const rpc::Cmd&) {
  return Value(s.ps->Player().Duration());
}

Result<rpc::Data> SampleRate(const Services& s, const rpc::Cmd&) {
  return rpc::Data(nlohmann::json(s.ps->Player().SampleRate()));
}

Result<rpc::Data> Bitrate(const Services& s, const rpc::Cmd&) {
  return rpc::Data(nlohmann::json(s.ps->Player().Bitrate()));
}

nlohmann::json DeviceJson(const device::Device& d) {
  return {{"AudioDeviceID", d.audio_device_id},
          {"Name", d.name},
          {"DeviceUID", d.device_uid},
          {"SampleRate", d.sample_rate},
          {"BassDeviceIndex", d.bass_device_index},
          {"ChannelsCount", d.channels_count},
          {"IsCurrent", d.is_current},
          {"HasJack", d.has_jack},
          {"IsOutput", d.is_output},
          {"IsAirplay", d.is_airplay},
          {"IsBuiltIn", d.is_built_in},
          {"IsSystemDefault", d.is_system_default},
          {"SupportsSampleRateSwitching", d.supports_sample_rate_switching},
          {"IsExternal", d.is_external}};
}

Result<rpc::Data> DeviceList(const Services& s, const rpc::Cmd&) {
  nlohmann::json list = nlohmann::json::array();
  for (const device::Device& d : s.ps->Devices()) list.push_back(DeviceJson(d));
  return rpc::Data(std::move(list));
}

Result<rpc::Data> SetOutput(const Services& s, const rpc::Cmd& request) {
  auto params = rpc::Decode<SetOutputParams>(request);
  if (!params) return std::unexpected(params.error());
  return None(s.ps->Player().SetOutputDevice(params->outputId));
}

}  // namespace

rpc::CommandTable Commands(Service* service, std::function<cache::ItemCache*()> offline) {
  if (!service) return {};
  return rpc::Table("player", Services{service, std::move(offline)},
                    {{"play", Play},
                     {"playPause", PlayPause},
                     {"setNextTrack", SetNextTrack},
                     {"pause", Pause},
                     {"stop", Stop},
                     {"next", Next},
                     {"prev", Prev},
                     {"seek", Seek},
                     {"seekToTime", SeekToTime},
                     {"getVolume", GetVolume},
                     {"setVolume", SetVolume},
                     {"mute", Mute},
                     {"getDownloadPercent", GetDownloadPercent},
                     {"duration", Duration},
                     {"sampleRate", SampleRate},
                     {"bitrate", Bitrate},
                     {"deviceList", DeviceList},
                     {"setOutput", SetOutput}});
}

}  // namespace pellar::player
