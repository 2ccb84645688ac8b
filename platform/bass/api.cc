// The C interface: argument checks, handle lookups and error codes over the engine.

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "bass.h"
#include "channel.h"
#include "engine.h"
#include "error_state.h"
#include "ffmpeg_decoder.h"
#include "lib/thread/mutex.h"
#include "midi_decoder.h"
#include "output.h"
#include "pulse.h"

using namespace pellar::bassimpl;
namespace thread = pellar::thread;

namespace {

// BASS_Init uses this rate when it is passed a frequency of 0.
constexpr DWORD kDefaultRate = 44100;
// All bits set; byte-position functions return it on failure, and BASS_ChannelBytes2Seconds and
// BASS_ChannelSetPosition refuse it as input.
constexpr QWORD kBadBytes = static_cast<QWORD>(-1);

// Format plug-ins whose formats the decoder reads itself; loading one is a no-op.
constexpr std::array<std::string_view, 13> kBuiltInPlugins = {
    "libbass_aac.so", "libbass_ac3.so", "libbass_ape.so", "libbass_mpc.so", "libbass_spx.so",
    "libbass_tta.so", "libbassalac.so", "libbassdsd.so",  "libbassflac.so", "libbasshls.so",
    "libbassopus.so", "libbasswebm.so", "libbasswv.so"};
// The only plug-in name whose loading does any work: BASS_PluginLoad calls EnableMidi for it.
constexpr std::string_view kMidiPlugin = "libbassmidi.so";

// FFmpeg's decoder, or, for what it cannot read, the MIDI renderer once its plug-in is loaded.
template <class Source>
Decoder::Opened OrMidi(Decoder::Opened opened, const Source& source, int rate) {
  // Falls back only when FFmpeg refused the format itself and MIDI is enabled; a success, or any
  // other error such as a failed open, is passed through unchanged.
  if (opened || opened.error() != BASS_ERROR_FILEFORM || !MidiEnabled()) return opened;
  auto midi = ReadMidiFile(source);
  // When the source is not MIDI either, the original FFmpeg error is kept, so the caller sees
  // BASS_ERROR_FILEFORM and not a MIDI failure.
  return midi ? OpenMidi(std::move(*midi), rate) : std::move(opened);
}

// Options that are accepted and remembered; float output is always usable.
struct Config {
  // Guards the three fields below; BASS_SetConfig and BASS_GetConfig hold it for their whole
  // switch.
  thread::Mutex mu;
  DWORD unicode GUARDED_BY(mu) = 0;
  DWORD default_device GUARDED_BY(mu) = 1;
  // BASS_StreamCreateURL reads this once, at stream creation, so a later change does not affect
  // streams that already exist.
  DWORD net_playlist GUARDED_BY(mu) = 0;
};
Config& config() {
  // Allocated and never deleted, so the object stays valid even for calls made while static
  // objects are being destroyed at exit.
  static Config* c = new Config;
  return *c;
}

// Reads 16-bit little-endian units up to the first zero unit, so the input must end in a zero
// unit. A high surrogate just before that terminator fails the pair test (the next unit is 0) and
// becomes U+FFFD without reading past the end.
std::string Utf16LeToUtf8(const void* text) {
  const auto* bytes = static_cast<const unsigned char*>(text);
  auto unit = [&](size_t i) {
    // Low byte first: the bytes 0xE9 0x00 give U+00E9.
    return static_cast<char32_t>(bytes[i * 2] | (bytes[i * 2 + 1] << 8));
  };
  std::string out;
  for (size_t i = 0; unit(i) != 0; ++i) {
    char32_t c = unit(i);
    // A high surrogate followed by a low one joins into one code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, and the extra ++i skips the low unit.
    if (c >= 0xD800 && c < 0xDC00 && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      // A lone low surrogate, or a high one with no low one after it, becomes U+FFFD, which is
      // then written as three bytes like any other code point below 0x10000.
      c = 0xFFFD;  // an unpaired surrogate
    }
    // UTF-8 length follows the code point's range: U+00E9 takes two bytes, 0xC0|(0xE9>>6) = 0xC3
    // and 0x80|(0xE9&0x3F) = 0xA9.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Registers an opened channel with the engine and its output, and starts its decoder.
HSTREAM Adopt(const std::shared_ptr<Channel>& channel) {
  // The handle is taken first; the channel is then attached to the output and only after that
  // starts decoding.
  HSTREAM handle = Engine::Get().Register(channel);
  channel->output()->Attach(channel);
  channel->StartDecoding();
  return Succeeded(handle);
}

// Needs an output from BASS_Init. The decoder is opened at the output's rate with the channel's
// signals, and when it fails its error code is set and the channel is dropped without ever being
// registered.
template <class Open>
HSTREAM CreateDecoded(Channel::Kind kind, DWORD flags, Open open,
                      const UserSource* user = nullptr) {
  auto output = Engine::Get().output();
  if (!output) return Failed<HSTREAM>(BASS_ERROR_INIT, 0);
  auto channel = std::make_shared<Channel>(output, flags, kind);
  auto decoder = open(output->rate(), channel->signals());
  if (!decoder) return Failed<HSTREAM>(decoder.error(), 0);
  channel->SetDecoder(std::move(*decoder));
  // Only BASS_StreamCreateFileUser passes a user source.
  if (user) channel->SetUserSource(*user);
  return Adopt(channel);
}

// Sets BASS_ERROR_HANDLE for an unknown handle, so callers can return their failure value at once
// without setting an error of their own.
std::shared_ptr<Channel> Lookup(DWORD handle) {
  auto channel = Engine::Get().Find(handle);
  if (!channel) SetError(BASS_ERROR_HANDLE);
  return channel;
}

// 0 becomes TRUE; any other code is set as the error and gives FALSE.
BOOL Result(int code) { return code == 0 ? Succeeded(TRUE) : Failed(code, FALSE); }

bool KnownSyncType(DWORD type) {
  // Only the low 24 bits are compared, so whatever the top byte holds does not affect the check.
  switch (type & 0x00FFFFFF) {
    case BASS_SYNC_POS:
    case BASS_SYNC_END:
    case BASS_SYNC_STALL:
    case BASS_SYNC_SETPOS:
    case BASS_SYNC_DEV_FAIL:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

// Only these three options are stored; BASS_CONFIG_FLOAT, which BASS_GetConfig reports, is refused
// here with BASS_ERROR_ILLTYPE.
BOOL BASS_SetConfig(DWORD option, DWORD value) {
  Config& c = config();
  thread::MutexLock lock(c.mu);
  switch (option) {
    case BASS_CONFIG_UNICODE:
      c.unicode = value;
      return Succeeded(TRUE);
    case BASS_CONFIG_DEV_DEFAULT:
      c.default_device = value;
      return Succeeded(TRUE);
    case BASS_CONFIG_NET_PLAYLIST:
      c.net_playlist = value;  // not 0: an address serving a playlist plays its first entry
      return Succeeded(TRUE);
    default:
      return Failed(BASS_ERROR_ILLTYPE, FALSE);
  }
}

DWORD BASS_GetConfig(DWORD option) {
  Config& c = config();
  thread::MutexLock lock(c.mu);
  switch (option) {
    // Reported as 1 whatever has been set.
    case BASS_CONFIG_FLOAT:
      return Succeeded<DWORD>(1);
    case BASS_CONFIG_UNICODE:
      return Succeeded(c.unicode);
    case BASS_CONFIG_DEV_DEFAULT:
      return Succeeded(c.default_device);
    case BASS_CONFIG_NET_PLAYLIST:
      return Succeeded(c.net_playlist);
    default:
      return Failed(BASS_ERROR_ILLTYPE, static_cast<DWORD>(-1));
  }
}

int BASS_ErrorGetCode(void) { return LastError(); }

BOOL BASS_Init(int device, DWORD freq, DWORD, void*, const void*) {
  Engine& engine = Engine::Get();
  // Scans devices from 1 upward for as long as Describe returns one, taking the first that is both
  // enabled and default; when none is, device 0 is tried.
  if (device == -1) {  // the default device, else the first enabled one
    device = 0;
    for (DWORD i = 1; auto d = engine.devices().Describe(i); ++i)
      if ((d->flags & BASS_DEVICE_ENABLED) && (d->flags & BASS_DEVICE_DEFAULT)) {
        device = static_cast<int>(i);
        break;
      }
  }
  // Any other negative number fails with BASS_ERROR_DEVICE.
  auto description = device < 0 ? std::nullopt : engine.devices().Describe(device);
  if (!description || !(description->flags & BASS_DEVICE_ENABLED))
    return Failed(BASS_ERROR_DEVICE, FALSE);
  // Checked after the device checks, so a bad device number reports BASS_ERROR_DEVICE even while
  // an output already exists.
  if (engine.output()) return Failed(BASS_ERROR_ALREADY, FALSE);  // one output at a time
  int rate = static_cast<int>(freq ? freq : kDefaultRate);
  std::unique_ptr<Sink> sink;
  Clock clock;
  // A Pulse device gets a sink for its driver. Any other device gets a null sink paced by the
  // engine's clock, and only that case hands the clock to the Output.
  if (description->backend == Backend::kPulse) {
    sink = NewPulseSink(description->driver, rate);
  } else {
    clock = engine.clock();
    sink = NewNullSink(clock, rate);
  }
  if (!sink) return Failed(BASS_ERROR_DRIVER, FALSE);
  engine.SetOutput(std::make_shared<Output>(device, rate, std::move(sink), clock));
  return Succeeded(TRUE);
}

BOOL BASS_Free(void) {
  Engine& engine = Engine::Get();
  // The output is taken out of the engine before it is shut down and its channels freed.
  auto output = engine.TakeOutput();
  if (!output) return Failed(BASS_ERROR_INIT, FALSE);
  output->Shutdown();
  for (const auto& channel : output->Channels()) engine.Free(channel);
  engine.reaper().Drain();  // every close procedure has run when this returns
  return Succeeded(TRUE);
}

BOOL BASS_Start(void) {
  auto output = Engine::Get().output();
  if (!output) return Failed(BASS_ERROR_INIT, FALSE);
  output->SetStarted(true);
  return Succeeded(TRUE);
}

BOOL BASS_Stop(void) {
  auto output = Engine::Get().output();
  if (!output) return Failed(BASS_ERROR_INIT, FALSE);
  output->SetStarted(false);
  return Succeeded(TRUE);
}

// Switches nothing: it succeeds only for the device the current output already uses.
BOOL BASS_SetDevice(DWORD device) {
  Engine& engine = Engine::Get();
  if (!engine.devices().Describe(device)) return Failed(BASS_ERROR_DEVICE, FALSE);
  auto output = engine.output();
  if (!output || output->device() != static_cast<int>(device))
    return Failed(BASS_ERROR_INIT, FALSE);
  return Succeeded(TRUE);
}

DWORD BASS_GetDevice(void) {
  auto output = Engine::Get().output();
  if (!output) return Failed(BASS_ERROR_INIT, static_cast<DWORD>(-1));
  return Succeeded(static_cast<DWORD>(output->device()));
}

BOOL BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info) {
  Engine& engine = Engine::Get();
  auto description = engine.devices().Describe(device);
  if (!description) return Failed(BASS_ERROR_DEVICE, FALSE);
  if (!info) return Failed(BASS_ERROR_ILLPARAM, FALSE);
  auto output = engine.output();
  info->name = description->name;
  info->driver = description->driver;
  info->flags = description->flags;
  if (output && output->device() == static_cast<int>(device)) info->flags |= BASS_DEVICE_INIT;
  return Succeeded(TRUE);
}

// Compares only the file name after the last '/'. A built-in name gets 0x100 plus its index, e.g.
// libbassflac.so at index 8 gives 0x108; the MIDI plug-in gets 0x200; every other name fails with
// BASS_ERROR_FILEOPEN.
HPLUGIN BASS_PluginLoad(const char* file, DWORD) {
  if (!file) return Failed<HPLUGIN>(BASS_ERROR_ILLPARAM, 0);
  std::string_view name = file;
  if (auto slash = name.find_last_of('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  for (size_t i = 0; i < kBuiltInPlugins.size(); ++i)
    if (kBuiltInPlugins[i] == name) return Succeeded(static_cast<HPLUGIN>(0x100 + i));
  // MIDI is rendered with a soundfont, without which the plug-in cannot load.
  if (name == kMidiPlugin && EnableMidi()) return Succeeded(static_cast<HPLUGIN>(0x200));
  return Failed<HPLUGIN>(BASS_ERROR_FILEOPEN, 0);
}

HSTREAM BASS_StreamCreate(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void*) {
  auto output = Engine::Get().output();
  if (!output) return Failed<HSTREAM>(BASS_ERROR_INIT, 0);
  // Only a dummy stream is made: a stream procedure is refused, and the channel gets a format but
  // no decoder.
  if (proc || freq == 0 || chans == 0) return Failed<HSTREAM>(BASS_ERROR_ILLPARAM, 0);
  auto channel = std::make_shared<Channel>(output, flags, Channel::Kind::kDummy);
  channel->SetFormat(static_cast<int>(freq), static_cast<int>(chans));
  return Adopt(channel);
}

HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD, QWORD, DWORD flags) {
  // Memory streams are refused, and the offset and length arguments are ignored.
  if (mem || !file) return Failed<HSTREAM>(BASS_ERROR_ILLPARAM, 0);
  std::string path = (flags & BASS_UNICODE) ? Utf16LeToUtf8(file) : static_cast<const char*>(file);
  return CreateDecoded(Channel::Kind::kFile, flags, [&](int rate, DecoderSignals signals) {
    return OrMidi(FfmpegDecoder::OpenFile(path, rate, signals), path, rate);
  });
}

HSTREAM BASS_StreamCreateURL(const char* url, DWORD, DWORD flags, DOWNLOADPROC*, void*) {
  if (!url) return Failed<HSTREAM>(BASS_ERROR_ILLPARAM, 0);
  std::string address = (flags & BASS_UNICODE) ? Utf16LeToUtf8(url) : url;
  bool follow_playlist = BASS_GetConfig(BASS_CONFIG_NET_PLAYLIST) != 0;
  return CreateDecoded(Channel::Kind::kUrl, flags, [&](int rate, DecoderSignals signals) {
    return FfmpegDecoder::OpenUrl(address, rate, signals, follow_playlist);
  });
}

HSTREAM BASS_StreamCreateFileUser(DWORD, DWORD flags, const BASS_FILEPROCS* procs, void* user) {
  // The caller's close procedure is still called, so the caller's stream is closed even when it is
  // refused.
  if (!procs || !procs->read) {
    if (procs && procs->close) procs->close(user);
    return Failed<HSTREAM>(BASS_ERROR_ILLPARAM, 0);
  }
  UserSource source{*procs, user, Engine::Get().open_budget()};
  HSTREAM handle = CreateDecoded(
      Channel::Kind::kUser, flags,
      [&](int rate, DecoderSignals s) {
        return OrMidi(FfmpegDecoder::OpenUser(source, rate, s), source, rate);
      },
      &source);
  if (!handle) {  // the stream is closed exactly once, also when it never became a channel
    // Saved before close runs, so that the caller's close procedure, if it calls back into this
    // interface, cannot replace the error that is finally reported.
    int code = LastError();
    if (procs->close) procs->close(user);
    SetError(code);
    return 0;
  }
  return handle;
}

BOOL BASS_StreamFree(HSTREAM handle) {
  auto channel = Lookup(handle);
  if (!channel) return FALSE;
  Engine::Get().Free(channel);
  return Succeeded(TRUE);
}

QWORD BASS_StreamGetFilePosition(HSTREAM handle, DWORD mode) {
  auto channel = Lookup(handle);
  if (!channel) return kBadBytes;
  const Decoder* decoder = channel->decoder();
  if (!decoder) return Failed(BASS_ERROR_NOTAVAIL, kBadBytes);
  auto size = static_cast<QWORD>(decoder->file_size());
  auto fetched = static_cast<QWORD>(decoder->bytes_read());
  switch (mode) {
    case BASS_FILEPOS_CURRENT:
      return Succeeded(fetched);
    case BASS_FILEPOS_END:
      return Succeeded(size);
    // For a file the buffered figure is the whole size; for an address or user stream it is the
    // bytes read so far.
    case BASS_FILEPOS_BUFFER:
      // A local file is there whole; a stream, address or user's, as far as it was read.
      return Succeeded(channel->kind() == Channel::Kind::kFile ? size : fetched);
    default:
      return Failed(BASS_ERROR_ILLPARAM, kBadBytes);
  }
}

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user) {
  auto channel = Lookup(handle);
  if (!channel) return 0;
  if (!proc) return Failed<HSYNC>(BASS_ERROR_ILLPARAM, 0);
  if (!KnownSyncType(type)) return Failed<HSYNC>(BASS_ERROR_ILLTYPE, 0);
  return Succeeded(channel->AddSync(type, param, proc, user));
}

QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos) {
  auto channel = Lookup(handle);
  if (!channel) return kBadBytes;
  // Written as a negated test so that NaN is refused along with negative values.
  if (!(pos >= 0)) return Failed(BASS_ERROR_ILLPARAM, kBadBytes);
  // A byte position that the 64-bit positions (signed, as the decoders count) cannot hold.
  const double frames = std::floor(pos * channel->rate());
  // The frame size is kept at least 1 for the division; the final product uses the real size, so a
  // channel with 0 bytes per frame gives 0.
  const auto frame =
      std::max<std::int64_t>(1, static_cast<std::int64_t>(channel->bytes_per_frame()));
  const double most = static_cast<double>(std::numeric_limits<std::int64_t>::max() / frame);
  // Infinity fails here as well. As an example, 10 s at 44100 Hz with 8 bytes a frame gives 441000
  // frames, well under the limit, and so 3528000 bytes.
  if (!(frames < most)) return Failed(BASS_ERROR_POSITION, kBadBytes);
  return Succeeded(static_cast<QWORD>(frames) * channel->bytes_per_frame());
}

double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
  auto channel = Lookup(handle);
  if (!channel) return -1;
  if (pos == kBadBytes) return Failed(BASS_ERROR_ILLPARAM, -1.0);
  // 176400 bytes at 4 bytes a frame and 44100 Hz give 1.0 s.
  return Succeeded(static_cast<double>(pos) /
                   (static_cast<double>(channel->bytes_per_frame()) * channel->rate()));
}

QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode) {
  auto channel = Lookup(handle);
  if (!channel) return kBadBytes;
  if (mode != BASS_POS_BYTE) return Failed(BASS_ERROR_ILLTYPE, kBadBytes);
  return Succeeded(static_cast<QWORD>(channel->Position()) * channel->bytes_per_frame());
}

BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode) {
  auto channel = Lookup(handle);
  if (!channel) return FALSE;
  if (mode != BASS_POS_BYTE) return Failed(BASS_ERROR_ILLTYPE, FALSE);
  if (pos == kBadBytes) return Failed(BASS_ERROR_POSITION, FALSE);
  // Byte positions are rounded down to a whole frame: 1003 bytes at 4 bytes a frame seeks to frame
  // 250.
  return Result(channel->SetPosition(static_cast<int64_t>(pos / channel->bytes_per_frame())));
}

QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode) {
  auto channel = Lookup(handle);
  if (!channel) return kBadBytes;
  if (mode != BASS_POS_BYTE) return Failed(BASS_ERROR_ILLTYPE, kBadBytes);
  int64_t length = channel->Length();
  // A negative length means the decoder does not know it.
  if (length < 0) return Failed(BASS_ERROR_NOTAVAIL, kBadBytes);
  return Succeeded(static_cast<QWORD>(length) * channel->bytes_per_frame());
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) {
  auto channel = Lookup(handle);
  if (!channel) return FALSE;
  return Result(channel->Play(restart != FALSE));
}

BOOL BASS_ChannelPause(DWORD handle) {
  auto channel = Lookup(handle);
  if (!channel) return FALSE;
  return Result(channel->Pause());
}

BOOL BASS_ChannelStop(DWORD handle) {
  auto channel = Lookup(handle);
  if (!channel) return FALSE;
  // An auto-free channel is freed instead of stopped, and its handle is no longer valid
  // afterwards.
  if (!(channel->flags() & BASS_STREAM_AUTOFREE)) return Result(channel->Stop());
  Engine::Get().Free(channel);
  return Succeeded(TRUE);
}

DWORD BASS_ChannelIsActive(DWORD handle) {
  auto channel = Lookup(handle);
  // An unknown handle reports stopped, with BASS_ERROR_HANDLE set by Lookup.
  if (!channel) return BASS_ACTIVE_STOPPED;
  return Succeeded(channel->State());
}

BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value) {
  auto channel = Lookup(handle);
  if (!channel) return FALSE;
  if (!value) return Failed(BASS_ERROR_ILLPARAM, FALSE);
  switch (attrib) {
    case BASS_ATTRIB_FREQ:
      *value = static_cast<float>(channel->rate());
      return Succeeded(TRUE);
    case BASS_ATTRIB_VOL:
      *value = channel->volume();
      return Succeeded(TRUE);
    case BASS_ATTRIB_BITRATE:
      *value = channel->decoder() ? static_cast<float>(channel->decoder()->bitrate_kbps()) : 0;
      return Succeeded(TRUE);
    default:
      return Failed(BASS_ERROR_ILLTYPE, FALSE);
  }
}

BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value) {
  auto channel = Lookup(handle);
  if (!channel) return FALSE;
  // Only the volume can be set; the frequency and bitrate can only be read.
  if (attrib != BASS_ATTRIB_VOL) return Failed(BASS_ERROR_ILLTYPE, FALSE);
  // Infinite and NaN values are refused; finite values are not limited here.
  if (!std::isfinite(value)) return Failed(BASS_ERROR_ILLPARAM, FALSE);
  channel->SetVolume(value);
  return Succeeded(TRUE);
}

const char* BASS_ChannelGetTags(DWORD handle, DWORD) {
  if (!Lookup(handle)) return nullptr;
  // Tags are never available: a valid handle gives BASS_ERROR_NOTAVAIL and an unknown one gives
  // BASS_ERROR_HANDLE.
  return Failed<const char*>(BASS_ERROR_NOTAVAIL, nullptr);
}

}  // extern "C"
