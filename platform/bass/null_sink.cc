#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "sink.h"

namespace pellar::bassimpl {
namespace {

class NullSink : public Sink {
 public:
  NullSink(Clock clock, int rate) : clock_(clock), rate_(rate) {}

  bool Write(const float*, int count) override {
    if (clock_.mode == ClockMode::kManual) return true;
    auto now = std::chrono::steady_clock::now();
    if (frames_ == 0 || now - next_ > std::chrono::milliseconds(200)) next_ = now;  // resync
    frames_ += count;
    next_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(count / (rate_ * clock_.factor)));
    std::this_thread::sleep_until(next_);
    return true;
  }

 private:
  Clock clock_;
  int rate_;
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
