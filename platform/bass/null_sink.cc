#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

#include "sink.h"

namespace pellar::bassimpl {
namespace {

// The file named by PELLAR_BASS_CAPTURE, opened for appending; null when unset.
std::FILE* OpenCaptureFile() {
  const char* path = std::getenv("PELLAR_BASS_CAPTURE");
  return path && *path ? std::fopen(path, "ab") : nullptr;
}

class NullSink : public Sink {
 public:
  NullSink(Clock clock, int rate)
      : clock_(clock), rate_(rate), capture_(OpenCaptureFile(), &std::fclose) {}

  bool Write(const float* frames, int count) override {
    if (capture_) Capture(frames, count);
    if (clock_.mode == ClockMode::kManual) return true;
    auto now = std::chrono::steady_clock::now();
    if (frames_ == 0 || now - next_ > std::chrono::milliseconds(200)) next_ = now;  // resync
    frames_ += count;
    next_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(count / (rate_ * clock_.factor)));
    std::this_thread::sleep_until(next_);
    return true;
  }

  void Rest() override { frames_ = 0; }  // the next write starts the clock again

 private:
  // Appends the frames unless they are all silent, and flushes, so that a reader sees each
  // period as soon as it is mixed.
  void Capture(const float* frames, int count) {
    const float* end = frames + count * 2;
    if (std::all_of(frames, end, [](float sample) { return sample == 0.0f; })) return;
    std::fwrite(frames, sizeof(float), static_cast<size_t>(count) * 2, capture_.get());
    std::fflush(capture_.get());
  }

  Clock clock_;
  int rate_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> capture_;
  int64_t frames_ = 0;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace

Clock ClockFromEnvironment() {
  const char* value = std::getenv("PELLAR_BASS_CLOCK");
  std::string_view text = value ? value : "";
  if (text == "manual") return {ClockMode::kManual, 1};
  if (text.starts_with("accelerated")) {
    double factor = 10;
    if (auto colon = text.find(':'); colon != std::string_view::npos)
      factor = std::atof(std::string(text.substr(colon + 1)).c_str());
    return {ClockMode::kAccelerated, factor > 0 ? factor : 10};
  }
  return {};
}

std::unique_ptr<Sink> NewNullSink(Clock clock, int rate) {
  return std::make_unique<NullSink>(clock, rate);
}

}  // namespace pellar::bassimpl
