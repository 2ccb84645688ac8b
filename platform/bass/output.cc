#include "output.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "channel.h"

namespace pellar::bassimpl {
namespace {

constexpr int kPeriodsPerSecond = 100;                // 10 ms periods
constexpr int kRestAfterPeriods = kPeriodsPerSecond;  // a second with nothing playing
constexpr size_t kSnapshotCapacity = 256;
// How long the manual clock's mixer waits for a decoder to catch up. A decoder that waits for
// data it is not given says so (it starves) and is not waited for; one that works is waited for
// however long its work takes on a loaded machine (a MIDI file rendered again from its start at
// a seek, under the sanitizers), so only a decoder that hangs reaches this.
constexpr auto kManualWaitLimit = std::chrono::seconds(60);

}  // namespace

MixPoint& CurrentMixPoint() {
  thread_local MixPoint point;
  return point;
}

Output::Output(int device, int rate, std::unique_ptr<Sink> sink, Clock clock)
    : device_(device),
      rate_(rate),
      period_frames_(std::max(1, rate / kPeriodsPerSecond)),
      clock_(clock),
      sink_(std::move(sink)) {
  mix_.resize(static_cast<size_t>(period_frames_) * 2);
  snapshot_.reserve(kSnapshotCapacity);
  thread_ = std::thread([this] { Run(); });
}

Output::~Output() { Shutdown(); }

void Output::Shutdown() {
  {
    // Under the lock: the mixer is either before its check of quit_ or waiting.
    thread::MutexLock lock(mu_);
    quit_ = true;
  }
  clock_cv_.NotifyAll();
  if (!thread_.joinable()) return;
  // Freed from one of its own syncs, the mixer cannot wait for itself; it ends on its own.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

void Output::SetStarted(bool started) {
  started_ = started;
  if (started) Wake();
}

void Output::RequestFailure() {
  fail_requested_ = true;
  Wake();
}

void Output::Wake() {
  {
    thread::MutexLock lock(mu_);
    woken_ = true;
  }
  clock_cv_.NotifyAll();
}

void Output::Attach(std::shared_ptr<Channel> channel) {
  thread::MutexLock lock(mu_);
  channels_.push_back(std::move(channel));
}

void Output::Detach(const Channel* channel) {
  thread::MutexLock lock(mu_);
  std::erase_if(channels_, [&](const auto& c) { return c.get() == channel; });
}

std::vector<std::shared_ptr<Channel>> Output::Channels() {
  thread::MutexLock lock(mu_);
  return channels_;
}

void Output::Advance(int64_t frames) {
  if (clock_.mode != ClockMode::kManual) return;  // other clocks run by themselves
  thread::MutexLock lock(mu_);
  credits_ += frames;
  clock_cv_.NotifyAll();
  while (credits_ > 0 && !quit_) clock_cv_.Wait(mu_);
}

void Output::StartCapture() {
  thread::MutexLock lock(mu_);
  capturing_ = true;
  capture_.clear();
}

std::vector<float> Output::TakeCapture() {
  thread::MutexLock lock(mu_);
  return std::exchange(capture_, {});
}

void Output::Run() {
  CurrentMixPoint().output = this;
  const bool manual = clock_.mode == ClockMode::kManual;
  while (!quit_) {
    int frames = period_frames_;
    if (manual) {
      thread::MutexLock lock(mu_);
      while (credits_ <= 0 && !quit_) clock_cv_.Wait(mu_);
      if (quit_) break;
      frames = static_cast<int>(std::min<int64_t>(credits_, period_frames_));
    }
    if (fail_requested_.exchange(false)) Fail();
    if (started()) {
      if (manual) {  // let each decoder catch up, so what is mixed does not depend on timing
        auto limit = std::chrono::steady_clock::now() + kManualWaitLimit;
        for (const auto& channel : Channels())
          while (!channel->ReadyToMix(frames) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      const bool playing = MixPeriod(frames);
      if (!sink_->Write(mix_.data(), frames)) Fail();
      quiet_periods_ = playing ? 0 : quiet_periods_ + 1;
      if (quiet_periods_ == 1) {
        // A play from now on is seen by a later period or ends the rest below.
        thread::MutexLock lock(mu_);
        woken_ = false;
      }
      if (!manual && quiet_periods_ >= kRestAfterPeriods) Rest();
    } else if (!manual) {
      Rest();
    }
    if (manual) {
      thread::MutexLock lock(mu_);
      credits_ -= frames;
      clock_cv_.NotifyAll();
    }
  }
  thread::MutexLock lock(mu_);
  credits_ = 0;
  clock_cv_.NotifyAll();
}

void Output::Rest() {
  sink_->Rest();
  thread::MutexLock lock(mu_);
  resting_ = true;
  while (!woken_ && !quit_) clock_cv_.Wait(mu_);
  resting_ = false;
  woken_ = false;
  quiet_periods_ = 0;
}

bool Output::MixPeriod(int frames) {
  const uint64_t period = period_.fetch_add(1, std::memory_order_acq_rel) + 1;
  CurrentMixPoint().period = period;
  std::fill(mix_.begin(), mix_.begin() + frames * 2, 0.0f);
  bool playing = false;
  // Channels started by a sync during this period join it, so go round until none is left.
  for (bool again = true; again;) {
    again = false;
    {
      thread::MutexLock lock(mu_);
      snapshot_.assign(channels_.begin(), channels_.end());
    }
    for (const auto& channel : snapshot_) {
      if (channel->mixed_period() == period) continue;
      channel->MixInto(mix_.data(), frames, period);
      playing = playing || channel->Playing();
      again = true;
    }
    snapshot_.clear();
  }
  float* mixed = mix_.data();
  for (int i = 0; i < frames * 2; ++i) mixed[i] = std::min(std::max(mixed[i], -1.0f), 1.0f);
  thread::MutexLock lock(mu_);
  if (capturing_) capture_.insert(capture_.end(), mix_.begin(), mix_.begin() + frames * 2);
  return playing;
}

// Every channel hears of the failure and is paused; the output stays silent until it is
// initialised again.
void Output::Fail() {
  if (failed_.exchange(true)) return;
  for (const auto& channel : Channels()) channel->DeviceFailed();
}

}  // namespace pellar::bassimpl
