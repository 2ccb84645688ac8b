#include "midi_decoder.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "libraries.h"

namespace pellar::bassimpl {
namespace {

// Debian's General MIDI soundfonts, the configured default first.
constexpr const char* kSoundfonts[] = {"/usr/share/sounds/sf2/default-GM.sf2",
                                       "/usr/share/sounds/sf2/FluidR3_GM.sf2"};
constexpr size_t kMaxMidiFile = 16 << 20;
// How long the notes still sounding at the file's end may ring on.
constexpr int kTailSeconds = 3;

std::atomic<bool> enabled{false};

const std::string& Soundfont() {
  static const std::string path = [] {
    for (const char* candidate : kSoundfonts) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec)) return std::string(candidate);
    }
    return std::string();
  }();
  return path;
}

// FluidSynth, loaded by the first MIDI file opened, its messages to standard error silenced:
// the engine reports failures through its error codes.
const FluidSynth* LoadFluidSynth() {
  auto fluid = dynlib::Loaded<FluidSynth>();
  if (!fluid) return nullptr;
  static std::once_flag once;
  std::call_once(once, [&] {
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
      (*fluid)->fluid_set_log_function(level, nullptr, nullptr);
  });
  return *fluid;
}

class MidiDecoder final : public Decoder {
 public:
  MidiDecoder(const FluidSynth& fluid, std::string file, int out_rate)
      : fluid_(fluid), file_(std::move(file)), rate_(out_rate) {}
  ~MidiDecoder() override { Release(); }

  // Builds the synthesizer with its soundfont and a player at the file's start.
  int Start() {
    Release();
    settings_ = fluid_.new_fluid_settings();
    if (!settings_) return BASS_ERROR_MEM;
    fluid_.fluid_settings_setnum(settings_, "synth.sample-rate", rate_);
    fluid_.fluid_settings_setint(settings_, "synth.audio-channels", 1);
    // Samples are read as notes need them, so that opening does not read the whole font.
    fluid_.fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 1);
    fluid_.fluid_settings_setstr(settings_, "player.timing-source", "sample");
    fluid_.fluid_settings_setint(settings_, "synth.threadsafe-api", 0);
    synth_ = fluid_.new_fluid_synth(settings_);
    if (!synth_) return BASS_ERROR_MEM;
    if (fluid_.fluid_synth_sfload(synth_, Soundfont().c_str(), 1) == FLUID_FAILED)
      return BASS_ERROR_FILEOPEN;
    player_ = fluid_.new_fluid_player(synth_);
    if (!player_) return BASS_ERROR_MEM;
    if (fluid_.fluid_player_add_mem(player_, file_.data(), file_.size()) != FLUID_OK ||
        fluid_.fluid_player_play(player_) != FLUID_OK)
      return BASS_ERROR_FILEFORM;
    tail_left_ = rate_ * kTailSeconds;
    position_ = 0;
    return 0;
  }

  int sample_rate() const override { return rate_; }
  int channels() const override { return 2; }
  int64_t length_frames() const override { return -1; }  // known once rendered to the end
  double bitrate_kbps() const override { return 0; }
  int64_t file_size() const override { return static_cast<int64_t>(file_.size()); }
  int64_t bytes_read() const override { return static_cast<int64_t>(file_.size()); }

  int Read(float* out, int max_frames) override {
    if (!player_ || max_frames <= 0) return 0;
    int frames = max_frames;
    if (fluid_.fluid_player_get_status(player_) == FLUID_PLAYER_DONE) {
      // The events are over: what still sounds rings out, within a bound.
      if (fluid_.fluid_synth_get_active_voice_count(synth_) == 0 || tail_left_ <= 0) return 0;
      frames = std::min<int64_t>(frames, tail_left_);
      tail_left_ -= frames;
    }
    if (fluid_.fluid_synth_write_float(synth_, frames, out, 0, 2, out, 1, 2) != FLUID_OK) return 0;
    position_ += frames;
    return frames;
  }

  // Renders again from the start up to the frame: exact, and fast enough for files of a few
  // minutes.
  bool Seek(int64_t frame) override {
    if (frame < position_ || frame == 0) {
      if (Start() != 0) return false;
    }
    std::vector<float> scratch(4096 * 2);
    while (position_ < frame) {
      int n = Read(scratch.data(), static_cast<int>(std::min<int64_t>(4096, frame - position_)));
      if (n == 0) break;
    }
    return true;
  }

 private:
  void Release() {
    if (player_) {
      fluid_.fluid_player_stop(player_);
      fluid_.delete_fluid_player(player_);
    }
    if (synth_) fluid_.delete_fluid_synth(synth_);
    if (settings_) fluid_.delete_fluid_settings(settings_);
    player_ = nullptr;
    synth_ = nullptr;
    settings_ = nullptr;
  }

  const FluidSynth& fluid_;
  const std::string file_;
  const int rate_;
  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  fluid_player_t* player_ = nullptr;
  int64_t position_ = 0;
  int64_t tail_left_ = 0;
};

uint32_t BigEndian(std::string_view bytes, size_t at, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The chunks of a standard MIDI file: a header of at least six bytes naming one track or
// more, then a track chunk that fits in the file. FluidSynth reads the events themselves.
bool WellFormed(std::string_view file) {
  if (file.size() < 14 || !file.starts_with("MThd")) return false;
  const uint32_t header = BigEndian(file, 4, 4);
  if (header < 6 || header > file.size() - 8) return false;
  if (BigEndian(file, 8, 2) > 2 || BigEndian(file, 10, 2) == 0) return false;
  const size_t track = 8 + header;
  return file.size() >= track + 8 && file.substr(track, 4) == "MTrk" &&
         BigEndian(file, track + 4, 4) <= file.size() - track - 8;
}

}  // namespace

bool EnableMidi() {
  enabled = !Soundfont().empty();
  return enabled;
}

bool MidiEnabled() { return enabled; }

bool IsMidi(std::string_view head) { return head.starts_with("MThd"); }

Decoder::Opened OpenMidi(std::string file, int out_rate) {
  if (!WellFormed(file)) return std::unexpected(BASS_ERROR_FILEFORM);
  const FluidSynth* fluid = LoadFluidSynth();
  if (!fluid) return std::unexpected(BASS_ERROR_CODEC);
  auto decoder = std::make_unique<MidiDecoder>(*fluid, std::move(file), out_rate);
  if (int code = decoder->Start(); code != 0) return std::unexpected(code);
  return decoder;
}

std::optional<std::string> ReadMidiFile(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size < 4 || size > kMaxMidiFile) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string file(static_cast<size_t>(size), '\0');
  if (!in.read(file.data(), static_cast<std::streamsize>(file.size())) || !IsMidi(file))
    return std::nullopt;
  return file;
}

std::optional<std::string> ReadMidiFile(const UserSource& source) {
  const BASS_FILEPROCS& procs = source.procs;
  const QWORD length = procs.length ? procs.length(source.user) : 0;
  if (length < 4 || length > kMaxMidiFile) return std::nullopt;
  if (!procs.seek || !procs.seek(0, source.user)) return std::nullopt;
  std::string file;
  file.reserve(static_cast<size_t>(length));
  std::vector<char> buffer(16384);
  const auto deadline = std::chrono::steady_clock::now() + source.open_budget;
  while (file.size() < length) {
    DWORD n = procs.read(buffer.data(), static_cast<DWORD>(buffer.size()), source.user);
    if (n == static_cast<DWORD>(-1)) break;  // the end
    if (n == 0) {
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    file.append(buffer.data(), n);
    // Only the start tells whether this is a MIDI file at all.
    if (file.size() >= 4 && !IsMidi(file)) break;
  }
  if (file.size() == length && IsMidi(file)) return file;
  return std::nullopt;
}

}  // namespace pellar::bassimpl
