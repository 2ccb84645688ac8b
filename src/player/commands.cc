/*
 * Exposes the player service as the "player" RPC command table. Each command's parameters are read
 * into a struct registered with PELLAR_FIELDS, and its handler calls the Service or its Player,
 * returning a Status or a JSON reply. Services carries the service pointer to every handler. next,
 * prev and playPause's fallback only push events for the interface, which owns the queue; the
 * other commands act on playback directly. Float values from the engine are sent in their shortest
 * decimal form.
 */
#include "player/commands.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "lib/decode/decode.h"
#include "lib/utils/volume.h"

namespace pellar::player {
namespace {

// Holds the pointer every handler calls through; Commands builds the table only when it is
// non-null.
struct Services {
  Service* ps;
};

struct PlayParams {
  std::string source;
  // Seconds into the file where playback begins; 0 starts at the range start.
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
  // Any integer, taken as an unsigned 8-bit index: a negative one or one above 255 wraps
  // around (-255 is 1).
  int64_t outputId = 0;
};
PELLAR_FIELDS(SetOutputParams, outputId);

// One range when the end is set, else the whole file.
std::vector<audioengine::Range> RangesOf(double start, double end) {
  // An end of 0 or below gives an empty list, so the whole file plays and start is ignored; start
  // 30, end 90 gives the one range 30 to 90.
  if (end > 0) return {{start, end}};
  return {};
}

// A 32-bit value as the number of its own shortest text (0.3, not 0.30000001192092896).
nlohmann::json Number(float value) {
  char text[32];
  // For a float, to_chars writes the shortest text that reads back as the same float, e.g. "0.3"
  // for 0.3f.
  const auto written = std::to_chars(text, text + sizeof text, value);
  double widened = value;
  // Parsing that text as a double gives 0.3 rather than the widened float 0.30000001192092896; if
  // the parse fails, widened keeps the float's value.
  std::from_chars(text, written.ptr, widened);
  return widened;
}

Status Play(const Services& s, const PlayParams& params) {
  return s.ps->Play(params.source, params.startPosition, RangesOf(params.start, params.end));
}

Status PlayPause(const Services& s) {
  // While playing, the command pauses; otherwise it tries Resume and treats a false result as
  // nothing to resume.
  if (s.ps->StatusPlaying()) return s.ps->Pause();
  // Nothing to resume: the interface plays its current entry.
  if (!s.ps->Resume()) s.ps->Push("resume");
  return {};
}

Status SetNextTrack(const Services& s, const SetNextTrackParams& params) {
  return s.ps->SetNextTrack(params.source, RangesOf(params.start, params.end));
}

Status Pause(const Services& s) { return s.ps->Pause(); }
Status Stop(const Services& s) { return s.ps->Stop(); }

Status Next(const Services& s) {
  // Only an event is pushed; the interface steps its queue, and the command always succeeds.
  s.ps->Push("next");
  return {};
}

Status Prev(const Services& s) {
  s.ps->Push("prev");
  return {};
}

// Relative move through the service, unlike seekToTime, which sets an absolute position on the
// Player.
Status Seek(const Services& s, const SeekParams& params) { return s.ps->Seek(params.secondCount); }

Status SeekToTime(const Services& s, const SeekToTimeParams& params) {
  return s.ps->Player().SetPosition(params.position);
}

Result<rpc::Data> GetVolume(const Services& s) {
  // Number is the converter, so the float volume is sent in its shortest form.
  return rpc::Reply(s.ps->Player().GetVolume(), Number);
}

Result<rpc::Data> SetVolume(const Services& s, const SetVolumeParams& params) {
  // The volume is clamped and narrowed to float first, so the reply is the value actually set, not
  // the one requested.
  const auto volume = static_cast<float>(utils::ClampVolume(params.volume));
  // On failure the engine's error is returned and no volume is sent back.
  if (auto set = s.ps->Player().SetVolume(volume); !set) return std::unexpected(set.error());
  return rpc::Data(Number(volume));
}

Status Mute(const Services& s) { return s.ps->Player().Mute(); }

Result<rpc::Data> GetDownloadPercent(const Services& s) {
  return rpc::Reply(s.ps->Player().DownloadPercent(), Number);
}

// Reply without a converter: the engine's value is sent as it is.
Result<rpc::Data> Duration(const Services& s) { return rpc::Reply(s.ps->Player().Duration()); }

Result<rpc::Data> SampleRate(const Services& s) {
  return rpc::Data(nlohmann::json(s.ps->Player().SampleRate()));
}

Result<rpc::Data> Bitrate(const Services& s) {
  return rpc::Data(nlohmann::json(s.ps->Player().Bitrate()));
}

// The members in the order of the device record's fields.
nlohmann::ordered_json DeviceJson(const device::Device& d) {
  // ordered_json keeps insertion order, so the keys appear in this order instead of sorted.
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

Result<rpc::Data> DeviceList(const Services& s) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const device::Device& d : s.ps->Devices()) list.push_back(DeviceJson(d));
  // Sent as text already dumped, so the ordered keys reach the client unchanged.
  return rpc::Data::Text(rpc::DumpJson(list));
}

Status SetOutput(const Services& s, const SetOutputParams& params) {
  // The cast to uint8_t is modulo 256: 257 becomes 1 and -1 becomes 255.
  return s.ps->Player().SetOutputDevice(static_cast<uint8_t>(params.outputId));
}

}  // namespace

rpc::CommandTable Commands(Service* service) {
  // A null service yields an empty table with no commands.
  if (!service) return {};
  // Each entry pairs a command name with its handler and the description shown to clients; the
  // handler's parameter struct decides which fields are read.
  return rpc::Table(
      "player", Services{service},
      {{"play", Play,
        "plays `source` (a path, an http(s) address or a `nimb://` item) from `startPosition` "
        "seconds of the file (0: from the range start); with `end` above 0 only from `start` to "
        "`end`, seconds of the file, else the whole file and `start` unused. Pushes "
        "`player.trackLoading`, then `player.trackPlaying`, or `player.trackStopped` and the "
        "error"},
       {"playPause", PlayPause,
        "pauses while playing (`player.trackPaused`), else resumes (`player.trackPlaying`); with "
        "nothing to resume pushes `player.resume` for the interface to play its current entry"},
       {"setNextTrack", SetNextTrack,
        "prepares `source` to follow the current track without a gap, from `start` to `end` "
        "seconds of its file when `end` is above 0 (else the whole file); replaces a track "
        "prepared before"},
       {"pause", Pause, "pauses; pushes `player.trackPaused`"},
       {"stop", Stop, "stops; pushes `player.trackStopped`"},
       {"next", Next,
        "changes nothing: pushes `player.next` for the interface, which keeps the queue, to step "
        "it"},
       {"prev", Prev,
        "changes nothing: pushes `player.prev` for the interface, which keeps the queue, to step "
        "it"},
       {"seek", Seek,
        "moves by `secondCount` seconds from the current position (relative; negative: back)"},
       {"seekToTime", SeekToTime,
        "moves to `position` seconds from the start of the file (absolute; for a CUE track, of the "
        "whole image)"},
       {"getVolume", GetVolume, "the volume, from 0 (silence) to 1 (full)"},
       {"setVolume", SetVolume,
        "sets the volume, held within 0 and 1, for this and every later track; answers the volume "
        "set"},
       {"mute", Mute, "silences; when silent, gives back the volume from before"},
       {"getDownloadPercent", GetDownloadPercent,
        "the share of the playing file read so far, from 0 to 100: a local file's is 100, a "
        "stream's grows as it is fetched (0 while its end is unknown); 0 before anything was "
        "played; after a track ended or `player.stop`, the engine's error `invalid handle`"},
       {"duration", Duration,
        "the playing file's length in seconds (a CUE track's is the whole image's; an error for "
        "a live stream); 0 before anything was played; after a track ended or `player.stop`, the "
        "engine's error `invalid handle`"},
       {"sampleRate", SampleRate,
        "the playing track's sample rate in hertz (0 when nothing plays)"},
       {"bitrate", Bitrate,
        "the playing track's bitrate in kilobits per second (0 when unknown or nothing plays)"},
       {"deviceList", DeviceList,
        "the audio outputs: a list of {AudioDeviceID, Name, DeviceUID, SampleRate, "
        "BassDeviceIndex, ChannelsCount, IsCurrent, HasJack, IsOutput, IsAirplay, IsBuiltIn, "
        "IsSystemDefault, SupportsSampleRateSwitching, IsExternal}"},
       {"setOutput", SetOutput,
        "moves playback to the output at index `outputId` (taken modulo 256), the track going on "
        "from its position"}});
}

}  // namespace pellar::player
