#pragma once
// A player on the engine's virtual devices, driven by the manual clock with its mix captured;
// signals that are never silent, so that every silent frame is a gap; custom streams over
// bytes that can be held back; a recorder of the player's events and log lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audioengine/bass/engine.h"
#include "audioengine/player.h"
#include "lib/thread/mutex.h"
#include "media_fixtures/made_once.h"
#include "platform/bass/engine_fixture.h"
#include "platform/bass/testing.h"
#include "testing/eventually.h"

namespace pellar::audioengine::testing {

namespace engine = pellar::bassimpl::testing;
using pellar::testing::TempDir;

inline constexpr int kRate = 44100;
inline constexpr int kPeriod = 441;  // the null device mixes 10 ms at a time

// The folder of the signals, made once for the whole test program.
inline const TempDir& SignalFolder() {
  static TempDir folder;
  return folder;
}

// Signals of a level plus a small 440 Hz tone, so that no sample is 0; made once for the
// whole build by one run of the ffmpeg tool (it takes a while to start) and copied.
struct Signals {
  std::filesystem::path tone;  // 0.25, 3 s, FLAC
  std::filesystem::path wav;   // 0.25, 3 s, WAV
  std::filesystem::path low;   // -0.25, 1 s, WAV
  std::filesystem::path odd;   // 0.25, 1.005 s (ends inside a mixing period), FLAC
  std::filesystem::path loud;  // 0.5, 0.5 s, FLAC
};

inline const Signals& Files() {
  static const Signals files = [] {
    const auto& folder = SignalFolder().path();
    Signals made{folder / "tone.flac", folder / "tone.wav", folder / "low.wav", folder / "odd.flac",
                 folder / "loud.flac"};
    struct Tone {
      double level, seconds;
      const std::filesystem::path& path;
    } tones[] = {{0.25, 3, made.tone},
                 {0.25, 3, made.wav},
                 {-0.25, 1, made.low},
                 {0.25, 1.005, made.odd},
                 {0.5, 0.5, made.loud}};
    std::string inputs;
    for (const Tone& tone : tones)
      inputs += " -f lavfi -i 'aevalsrc=" + std::to_string(tone.level) +
                "+0.1*sin(2*PI*440*t):s=44100:d=" + std::to_string(tone.seconds) + "'";
    // Each input to its file of the folder given.
    auto outputs = [&](const std::filesystem::path& into) {
      std::string mapped;
      int index = 0;
      for (const Tone& tone : tones)
        mapped += " -map " + std::to_string(index++) + " -ac 2 '" +
                  (into / tone.path.filename()).string() + "'";
      return mapped;
    };
    const std::filesystem::path signals =
        pellar::testing::MadeOnce("ffmpeg" + inputs + outputs(""), [&](const auto& into) {
          const std::string command = "ffmpeg -nostdin -v error -y" + inputs + outputs(into);
          EXPECT_EQ(std::system(command.c_str()), 0) << command;
          return std::filesystem::exists(into / tones[0].path.filename());
        });
    EXPECT_FALSE(signals.empty()) << inputs;
    for (const Tone& tone : tones) {
      std::error_code ec;
      std::filesystem::copy_file(signals / tone.path.filename(), tone.path, ec);
      EXPECT_FALSE(ec) << tone.path << ": " << ec.message();
    }
    return made;
  }();
  return files;
}

// The name by which FolderStreams serves a signal.
inline std::string Streamed(const std::filesystem::path& path) {
  return "test://" + path.filename().string();
}

inline bool Silent(const std::vector<float>& mix, size_t frame) {
  return mix[frame * 2] == 0 && mix[frame * 2 + 1] == 0;
}
inline size_t Frames(const std::vector<float>& mix) { return mix.size() / 2; }

// Silent frames between the first and the last sound of the mix.
inline int64_t Gap(const std::vector<float>& mix) {
  size_t first = 0, last = Frames(mix);
  while (first < last && Silent(mix, first)) ++first;
  while (last > first && Silent(mix, last - 1)) --last;
  int64_t gap = 0;
  for (size_t i = first; i < last; ++i) gap += Silent(mix, i);
  return gap;
}

// Waits on the engine look every 200 us, well within a period, under the tests' one patience.
inline constexpr std::chrono::milliseconds kEngineWait = pellar::testing::kPatience;
inline constexpr std::chrono::microseconds kEngineLook{200};
using pellar::testing::Eventually;

class RecordingLogger : public utils::Logger {
 public:
  void Write(log::Level, std::string_view message) override {
    thread::MutexLock lock(mu_);
    lines_.emplace_back(message);
  }
  bool Has(std::string_view text) {
    thread::MutexLock lock(mu_);
    for (const auto& line : lines_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  thread::Mutex mu_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

// Records every event the player hands to handlers, with the channel current at that moment.
class EventRecorder {
 public:
  struct Event {
    uint32_t code, data, current;
    bool operator==(const Event&) const = default;
  };

  void Register(Player& player, std::initializer_list<uint32_t> codes) {
    for (uint32_t code : codes)
      ASSERT_TRUE(player.SetEventHandler({code, false, [this, &player, code](uint32_t data) {
                                            uint32_t current = player.Channel().ID();
                                            thread::MutexLock lock(mu_);
                                            events_.push_back({code, data, current});
                                            changed_.NotifyAll();
                                          }}));
  }
  // The events once `count` have arrived, or those there at the tests' patience.
  std::vector<Event> Wait(size_t count) {
    const auto until = std::chrono::steady_clock::now() + pellar::testing::kPatience;
    thread::MutexLock lock(mu_);
    while (events_.size() < count && changed_.WaitUntil(mu_, until)) {
    }
    return events_;
  }
  std::vector<uint32_t> Codes(size_t count) {
    std::vector<uint32_t> codes;
    for (const Event& e : Wait(count)) codes.push_back(e.code);
    return codes;
  }
  // Waits until the handler for `code` has run while `channel` was current.
  bool WaitFor(uint32_t code, uint32_t channel) {
    const auto until = std::chrono::steady_clock::now() + pellar::testing::kPatience;
    thread::MutexLock lock(mu_);
    // Looks once more when the time is up.
    for (bool waiting = true;; waiting = changed_.WaitUntil(mu_, until)) {
      if (std::any_of(events_.begin(), events_.end(),
                      [&](const Event& e) { return e.code == code && e.current == channel; }))
        return true;
      if (!waiting) return false;
    }
  }
  void Clear() {
    thread::MutexLock lock(mu_);
    events_.clear();
  }

 private:
  thread::Mutex mu_;
  thread::CondVar changed_;
  std::vector<Event> events_ GUARDED_BY(mu_);
};

// A stream over bytes whose reads from `hold_from` on deliver nothing, as a slow network.
class HeldStream : public Streamer {
 public:
  explicit HeldStream(std::vector<char> data) : data_(std::move(data)) {}
  void Close() override { ++closes; }
  std::shared_ptr<Streamer> Create(std::string_view) override { return nullptr; }
  uint64_t Length() override { return data_.size(); }
  int32_t Read(std::span<std::byte> buffer) override {
    size_t hold = hold_from;
    if (pos_ >= data_.size()) return -1;
    if (pos_ >= hold) return 0;
    size_t n = std::min({buffer.size(), data_.size() - pos_, hold - pos_});
    std::memcpy(buffer.data(), data_.data() + pos_, n);
    pos_ += n;
    return static_cast<int32_t>(n);
  }
  bool Seek(uint64_t offset) override {
    if (offset > data_.size()) return false;
    pos_ = offset;
    return true;
  }
  bool SourceTypeMatcher(std::string_view) override { return false; }

  std::atomic<size_t> hold_from{SIZE_MAX};
  std::atomic<int> closes{0};

 private:
  std::vector<char> data_;
  size_t pos_ = 0;
};

// Serves "test://NAME" from the files of a folder; keeps every stream it made.
class FolderStreams : public Streamer {
 public:
  explicit FolderStreams(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void Close() override {}
  std::shared_ptr<Streamer> Create(std::string_view source) override {
    auto stream = std::make_shared<HeldStream>(
        bassimpl::testing::ReadAll(folder_ / std::string(source.substr(7))));
    stream->hold_from = hold_from.load();
    thread::MutexLock lock(mu_);
    made_.push_back(stream);
    return stream;
  }
  uint64_t Length() override { return 0; }
  int32_t Read(std::span<std::byte>) override { return -1; }
  bool Seek(uint64_t) override { return false; }
  bool SourceTypeMatcher(std::string_view source) override { return source.starts_with("test://"); }
  std::atomic<size_t> hold_from{SIZE_MAX};  // for the streams made from now on

  std::shared_ptr<HeldStream> Made(size_t i) {
    thread::MutexLock lock(mu_);
    return i < made_.size() ? made_[i] : nullptr;
  }

 private:
  std::filesystem::path folder_;
  thread::Mutex mu_;
  std::vector<std::shared_ptr<HeldStream>> made_ GUARDED_BY(mu_);
};

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)bass::Free();  // the virtual devices change only while no output is initialised
    engine::UseClock(bassimpl::ClockMode::kManual);
    engine::UseVirtualDevices("Speakers:speakers:default;Phones:headphones");
    streams_ = std::make_shared<FolderStreams>(SignalFolder().path());
    logger_ = std::make_shared<RecordingLogger>();
    player_ = Player::Create({.volume = 1, .logger = logger_}, streams_);
    engine::StartCapture();
  }
  void TearDown() override {
    (void)player_->Free();
    bass::Bind(nullptr, nullptr);
  }

  // Mixes `frames` more frames and gives what was mixed since the last call.
  static std::vector<float> Mix(int64_t frames) {
    engine::Advance(frames);
    return engine::TakeCapture();
  }
  // The first `frames` of a source played alone from `start` seconds.
  std::vector<float> Reference(const std::filesystem::path& path, int64_t frames,
                               double start = 0) {
    engine::TakeCapture();
    EXPECT_TRUE(player_->Play(path.string(), start));
    auto mix = Mix(frames);
    EXPECT_TRUE(player_->Stop());
    return mix;
  }

  TempDir dir_;
  std::shared_ptr<FolderStreams> streams_;
  std::shared_ptr<RecordingLogger> logger_;
  std::shared_ptr<Player> player_;
};

}  // namespace pellar::audioengine::testing
