#pragma once
// An initialised output: its mixer thread sums the playing channels into float stereo at the
// output rate, period by period, and hands each period to the device's sink. When no channel
// has played for a second (or the output is stopped) the mixer rests: it lets the sink rest
// and waits, without waking, until a channel plays or the output starts again.

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "lib/thread/mutex.h"
#include "sink.h"

namespace pellar::bassimpl {

class Channel;

// Where the mixer is while it runs a sync procedure: a channel started there joins at once.
struct MixPoint {
  const class Output* output = nullptr;
  uint64_t period = 0;
  int offset = 0;
};
MixPoint& CurrentMixPoint();  // of the calling thread

class Output {
 public:
  Output(int device, int rate, std::unique_ptr<Sink> sink, Clock clock);
  ~Output();  // stops the mixer thread
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  int device() const { return device_; }
  int rate() const { return rate_; }
  bool started() const { return started_ && !failed_; }
  void SetStarted(bool started);
  std::thread::id mixer_thread() const { return thread_.get_id(); }
  // The period being mixed, or the last one mixed between periods.
  uint64_t period() const { return period_.load(std::memory_order_acquire); }
  // The mixer waits for a channel to play, mixing nothing.
  bool resting() const { return resting_; }

  void Attach(std::shared_ptr<Channel> channel);
  void Detach(const Channel* channel);
  std::vector<std::shared_ptr<Channel>> Channels();
  void Shutdown();  // ends the mixer thread; not from the mixer thread

  // Manual clock: mixes `frames` frames and returns when they are mixed.
  void Advance(int64_t frames);
  void RequestFailure();
  // A channel has begun to play: a resting mixer mixes again from the next period.
  void Wake();
  void StartCapture();
  std::vector<float> TakeCapture();

 private:
  void Run();
  // Returns whether any channel still plays after the period.
  bool MixPeriod(int frames);
  // Lets the sink rest and waits for Wake (or the end).
  void Rest();
  void Fail();

  const int device_, rate_, period_frames_;
  const Clock clock_;
  std::unique_ptr<Sink> sink_;
  std::atomic<bool> started_{true}, failed_{false}, fail_requested_{false}, quit_{false},
      resting_{false};

  thread::Mutex mu_;
  thread::CondVar clock_cv_;
  std::vector<std::shared_ptr<Channel>> channels_ GUARDED_BY(mu_);
  int64_t credits_ GUARDED_BY(mu_) = 0;  // manual clock: frames still to mix
  bool woken_ GUARDED_BY(mu_) = false;   // Wake was called since the mixer last looked
  bool capturing_ GUARDED_BY(mu_) = false;
  std::vector<float> capture_ GUARDED_BY(mu_);

  // Mixer thread only.
  std::vector<float> mix_;
  std::vector<std::shared_ptr<Channel>> snapshot_;
  int quiet_periods_ = 0;            // mixed in a row with no channel playing
  std::atomic<uint64_t> period_{0};  // written by the mixer thread only
  std::thread thread_;
};

}  // namespace pellar::bassimpl
