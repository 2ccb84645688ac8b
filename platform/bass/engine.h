#pragma once
// The process-wide engine state behind the C interface: the device table, the one
// initialised output, the channel handles, and the threads that deliver syncs and release
// freed channels. Its lock is held only for lookups, never across a blocking call or a sync.

#include <chrono>
#include <memory>
#include <unordered_map>

#include "bass.h"
#include "devices.h"
#include "lib/thread/mutex.h"
#include "sink.h"
#include "task_queue.h"

namespace pellar::bassimpl {

class Channel;
class Output;

class Engine {
 public:
  static Engine& Get();

  DeviceTable& devices() { return devices_; }
  TaskQueue& sync_thread() { return sync_thread_; }
  TaskQueue& reaper() { return reaper_; }

  std::shared_ptr<Output> output();
  void SetOutput(std::shared_ptr<Output> output);
  std::shared_ptr<Output> TakeOutput();

  DWORD Register(std::shared_ptr<Channel> channel);
  // The live channel of a handle; null when the handle is unknown or the channel is freed.
  std::shared_ptr<Channel> Find(DWORD handle);
  void Forget(DWORD handle);
  // Frees a channel: its handle is invalid at once, its release runs on the reaper.
  void Free(const std::shared_ptr<Channel>& channel);
  void ReleaseLater(std::shared_ptr<Channel> channel);

  Clock clock();
  void SetClock(Clock clock);
  std::chrono::milliseconds open_budget();
  void SetOpenBudget(std::chrono::milliseconds budget);

 private:
  Engine() = default;

  DeviceTable devices_;
  TaskQueue sync_thread_;
  TaskQueue reaper_;
  thread::Mutex mu_;
  std::shared_ptr<Output> output_ GUARDED_BY(mu_);
  std::unordered_map<DWORD, std::shared_ptr<Channel>> channels_ GUARDED_BY(mu_);
  DWORD next_handle_ GUARDED_BY(mu_) = 0x10001;
  bool clock_set_ GUARDED_BY(mu_) = false;
  Clock clock_ GUARDED_BY(mu_);
  std::chrono::milliseconds open_budget_ GUARDED_BY(mu_){10000};
};

}  // namespace pellar::bassimpl
