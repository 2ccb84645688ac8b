/*
 * Opens engine channels and wraps the engine's channel calls. NewChannel classifies the source and
 * picks the file, URL or custom-stream constructor. Each wrapper reads the engine's last error
 * straight after its call and turns it into a Result or Status. CreateStreamFromRange installs the
 * syncs of a playback range.
 */
#include "audioengine/bass/channel.h"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>

#include "audioengine/bass/engine.h"
#include "audioengine/bass/native.h"
#include "audioengine/bass/registry.h"
#include "audioengine/bass/text.h"
#include "bass.h"
#include "lib/log/log.h"
#include "lib/utils/local_file.h"

namespace pellar::bass {
namespace {

// Files are opened by a UTF-16 path, read asynchronously, decoded to float samples and freed by
// the engine when they stop or end.
constexpr DWORD kFileFlags =
    BASS_UNICODE | BASS_ASYNCFILE | BASS_STREAM_AUTOFREE | BASS_SAMPLE_FLOAT;
constexpr DWORD kUrlFlags = BASS_STREAM_AUTOFREE | BASS_SAMPLE_FLOAT;
// The all-ones byte count that stands for an unknown length.
constexpr QWORD kBadBytes = static_cast<QWORD>(-1);

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Only `text` is lowered, so `prefix` must already be in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// "/music/a.flac" and "C:\a.mp3" are paths. "/", "C:\" and "/music/" are not, because nothing
// follows the prefix or the source ends in "/".
bool IsFilePath(std::string_view source) {
  size_t prefix = 0;
  if (source.starts_with('/'))
    prefix = 1;
  else if (source.size() >= 3 && IsWordChar(source[0]) && source[1] == ':' && source[2] == '\\')
    prefix = 3;
  return prefix > 0 && source.size() > prefix && source.back() != '/';
}

bool IsStreamUrl(std::string_view source) {
  return StartsWithNoCase(source, "http://") || StartsWithNoCase(source, "https://") ||
         StartsWithNoCase(source, "icy://");
}

// The handle of a creating call, or the engine's error read right after it.
Result<Channel> Created(HSTREAM handle) {
  // Any error reported after the call fails the creation, even when a handle came back.
  if (auto error = LastError()) return std::unexpected(std::move(*error));
  return Channel(handle);
}

Result<Channel> NewFileChannel(std::string_view path) {
  // The engine would wait for a FIFO's writer or read a device for ever; a file it cannot
  // open it reports itself.
  auto regular = utils::OpenRegularFile(std::filesystem::path(std::string(path)));
  // Only the kInvalidArgument failure becomes the engine's file-open error; other failures fall
  // through for the engine to report.
  if (!regular && regular.error().is(ErrorCode::kInvalidArgument)) {
    return std::unexpected(BassError(BASS_ERROR_FILEOPEN, regular.error().message()));
  }
  auto wide = ConvertUtf8ToUtf16LE(path);
  if (!wide) return std::unexpected(BassError(-1, "failed to convert source to utf16le encoding"));
  // This adds the zero terminator the engine reads the UTF-16 path up to.
  wide->append(2, '\0');
  return Created(BASS_StreamCreateFile(FALSE, wide->data(), 0, 0, kFileFlags));
}

Result<Channel> NewStreamChannel(std::string_view url) {
  std::string native(url);
  return Created(BASS_StreamCreateURL(native.c_str(), 0, kUrlFlags, nullptr, nullptr));
}

Result<Channel> NewCustomChannel(std::shared_ptr<Streamer> stream) {
  // The stream goes into the registry; the returned pointer is what bassStream and closeCb are
  // given.
  void* user = Streams().Save(std::move(stream));
  HSTREAM handle = bassStream(user);
  auto channel = Created(handle);
  // The engine closes a stream it could not open; one that it never closed is closed here.
  // The registry hands the stream out once, so it is closed exactly once either way.
  if (!channel || handle == 0) closeCb(user);
  return channel;
}

template <class T>
Result<T> Checked(T value) {
  if (auto error = LastError()) return std::unexpected(std::move(*error));
  return value;
}

}  // namespace

SourceType SourceTypeResolve(std::string_view source) {
  auto engine = Engine();
  // A custom factory's claim is checked first, so it can take even paths and web addresses.
  if (engine && engine->streamer && engine->streamer->SourceTypeMatcher(source))
    return sourceTypeCustomStream;
  if (IsFilePath(source)) return sourceTypeFile;
  if (IsStreamUrl(source)) return sourceTypeStream;
  return sourceTypeNone;
}

Result<Channel> NewChannel(std::string_view source) {
  log::Debug("NewChannel source: " + std::string(source));
  Result<Channel> channel;
  switch (SourceTypeResolve(source)) {
    case sourceTypeFile:
      log::Debug("NewChannel source type: sourceTypeFile");
      channel = NewFileChannel(source);
      break;
    case sourceTypeCustomStream: {
      log::Debug("NewChannel source type: sourceTypeCustomStream");
      auto engine = Engine();
      auto stream = engine && engine->streamer ? engine->streamer->Create(source) : nullptr;
      // A claimed source whose stream the factory cannot create is opened as an internet stream
      // instead.
      channel = stream ? NewCustomChannel(std::move(stream)) : NewStreamChannel(source);
      break;
    }
    // sourceTypeNone also lands here, so an unrecognised source is tried as an internet stream
    // even though the log says sourceTypeStream.
    default:
      log::Debug("NewChannel source type: sourceTypeStream");
      channel = NewStreamChannel(source);
  }
  if (channel) log::Debug("NewChannel created");
  return channel;
}

bass::Status CreateStreamFromRange(Channel channel, double start, double end,
                                   double start_position) {
  DWORD handle = channel.ID();
  // The start sync is placed at start_position, which may differ from `start`, where the channel
  // is moved.
  QWORD start_bytes = BASS_ChannelSeconds2Bytes(handle, start_position);
  QWORD end_bytes = BASS_ChannelSeconds2Bytes(handle, end);
  struct Forwarded {
    DWORD type;
    const DWORD* code;
  };
  for (Forwarded sync : {Forwarded{BASS_SYNC_SETPOS | BASS_SYNC_THREAD, &bassCodePositionSet},
                         Forwarded{BASS_SYNC_STALL | BASS_SYNC_MIXTIME, &bassCodeStall},
                         Forwarded{BASS_SYNC_DEV_FAIL | BASS_SYNC_MIXTIME, &bassCodeDeviceFail}}) {
    // Each sync gets the address of its code as user data; the const_cast only fits the engine's
    // void* parameter.
    BASS_ChannelSetSync(handle, sync.type, 0, forwardSyncProc, const_cast<DWORD*>(sync.code));
    // Each sync's error is read before the next one is set, so the first failure stops the
    // installation and is the one returned.
    if (auto set = LastStatus(); !set) return set;
  }
  BASS_ChannelSetSync(handle, BASS_SYNC_POS | BASS_SYNC_MIXTIME, start_bytes, forwardSyncProc,
                      const_cast<DWORD*>(&bassCodeTrackStart));
  if (auto set = LastStatus(); !set) return set;
  if (auto moved = channel.SetPosition(start); !moved) return moved;
  // When `end` is 0 or otherwise not after `start`, an end-of-source sync is used instead: start
  // 30 with end 0 takes the else branch.
  if (end > start)
    BASS_ChannelSetSync(handle, BASS_SYNC_POS | BASS_SYNC_MIXTIME, end_bytes, stopSyncProc,
                        const_cast<DWORD*>(&bassCodeTrackEnd));
  else
    // At mix time, like the range end: the next track then starts in the same mixing period,
    // at the frame after the last one.
    BASS_ChannelSetSync(handle, BASS_SYNC_END | BASS_SYNC_ONETIME | BASS_SYNC_MIXTIME, 0,
                        stopSyncProc, const_cast<DWORD*>(&bassCodeTrackEnd));
  // Only the last sync call's error is reported here.
  return LastStatus();
}

Result<float> Channel::GetAttribute(uint32_t attribute) const {
  return Checked(getChannelAttribute(handle_, attribute));
}

bass::Status Channel::SetAttribute(uint32_t attribute, float value) const {
  BASS_ChannelSetAttribute(handle_, attribute, value);
  return LastStatus();
}

Result<float> Channel::GetVolume() const { return GetAttribute(BASS_ATTRIB_VOL); }

bass::Status Channel::SetVolume(float value) const { return SetAttribute(BASS_ATTRIB_VOL, value); }

std::string Channel::GetTags(uint32_t kind) const {
  const char* tags = BASS_ChannelGetTags(handle_, kind);
  return tags ? std::string(tags) : std::string();
}

bass::Status Channel::Play() const {
  BASS_ChannelPlay(handle_, FALSE);
  return LastStatus();
}

bass::Status Channel::Pause() const {
  DWORD state = BASS_ChannelIsActive(handle_);
  // Any other state, stopped or paused, returns success without calling the engine.
  if (state != BASS_ACTIVE_PLAYING && state != BASS_ACTIVE_STALLED) return {};
  BASS_ChannelPause(handle_);
  return LastStatus();
}

bass::Status Channel::Stop() const {
  BASS_ChannelStop(handle_);
  return LastStatus();
}

uint32_t Channel::Status() const { return BASS_ChannelIsActive(handle_); }

Result<double> Channel::GetPosition() const {
  QWORD bytes = BASS_ChannelGetPosition(handle_, BASS_POS_BYTE);
  // The byte position is checked before conversion, so a bad handle reports the position call's
  // error rather than the conversion's.
  if (auto error = LastError()) return std::unexpected(std::move(*error));
  return Checked(BASS_ChannelBytes2Seconds(handle_, bytes));
}

bass::Status Channel::SetPosition(double seconds) const {
  QWORD bytes = BASS_ChannelSeconds2Bytes(handle_, seconds);
  if (auto converted = LastStatus(); !converted) return converted;
  BASS_ChannelSetPosition(handle_, bytes, BASS_POS_BYTE);
  return LastStatus();
}

Result<double> Channel::Duration() const {
  // An unknown length (a live stream) fails here; turning its all-ones byte count into seconds
  // would give a huge duration.
  QWORD bytes = BASS_ChannelGetLength(handle_, BASS_POS_BYTE);
  if (auto error = LastError()) return std::unexpected(std::move(*error));
  if (bytes == kBadBytes) return std::unexpected(BassError(37, MessageOf(37)));
  return Checked(BASS_ChannelBytes2Seconds(handle_, bytes));
}

int Channel::Bitrate() const {
  // No error is read; the float is truncated, so 320.9 becomes 320.
  return static_cast<int>(getChannelAttribute(handle_, BASS_ATTRIB_BITRATE));
}

int Channel::SampleRate() const {
  return static_cast<int>(getChannelAttribute(handle_, BASS_ATTRIB_FREQ));
}

Result<float> Channel::DownloadPercent() const {
  // Each call's error is read right after it, so the first failure is the one reported.
  QWORD end = BASS_StreamGetFilePosition(handle_, BASS_FILEPOS_END);
  if (auto error = LastError()) return std::unexpected(std::move(*error));
  QWORD buffered = BASS_StreamGetFilePosition(handle_, BASS_FILEPOS_BUFFER);
  if (auto error = LastError()) return std::unexpected(std::move(*error));
  // An end of 0 returns 0 rather than dividing by zero.
  if (end == 0) return 0.0f;
  // Integer division happens before the cast: 1500 of 2000 bytes gives 75, and 1999 of 2000 gives
  // 99.
  return static_cast<float>(buffered * 100 / end);
}

}  // namespace pellar::bass
