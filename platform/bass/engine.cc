/*
 * A never-destroyed singleton whose mutex guards the output, the handle map, the clock and the
 * open budget. Register hands out handles counting up from 0x10001. Free marks a channel freed, so
 * Find hides it at once, while its entry stays in the map until Forget. Its Release is posted to
 * the reaper thread.
 */
#include "engine.h"

#include <utility>

#include "channel.h"
#include "output.h"

namespace pellar::bassimpl {

Engine& Engine::Get() {
  // Deliberately never deleted, so late callbacks never reach a destroyed engine.
  static Engine* engine = new Engine;  // lives until exit: callbacks may arrive late
  return *engine;
}

std::shared_ptr<Output> Engine::output() {
  thread::MutexLock lock(mu_);
  return output_;
}

void Engine::SetOutput(std::shared_ptr<Output> output) {
  thread::MutexLock lock(mu_);
  output_ = std::move(output);
}

std::shared_ptr<Output> Engine::TakeOutput() {
  thread::MutexLock lock(mu_);
  return std::exchange(output_, nullptr);
}

DWORD Engine::Register(std::shared_ptr<Channel> channel) {
  thread::MutexLock lock(mu_);
  DWORD handle = next_handle_++;
  channel->SetHandle(handle);
  channels_[handle] = std::move(channel);
  return handle;
}

std::shared_ptr<Channel> Engine::Find(DWORD handle) {
  std::shared_ptr<Channel> channel;
  {
    thread::MutexLock lock(mu_);
    auto it = channels_.find(handle);
    if (it != channels_.end()) channel = it->second;
  }
  // Checked outside the lock, so a channel freed after the lookup may still be returned.
  if (channel && channel->freed()) return nullptr;
  return channel;
}

void Engine::Forget(DWORD handle) {
  thread::MutexLock lock(mu_);
  channels_.erase(handle);
}

void Engine::Free(const std::shared_ptr<Channel>& channel) {
  channel->MarkFreed();
  ReleaseLater(channel);
}

void Engine::ReleaseLater(std::shared_ptr<Channel> channel) {
  // The lambda owns a reference, keeping the channel alive until Release has run on the reaper.
  reaper_.Post([channel = std::move(channel)] { channel->Release(); });
}

Clock Engine::clock() {
  thread::MutexLock lock(mu_);
  // The environment is read once, on the first call, unless SetClock has already set the clock.
  if (!clock_set_) {
    clock_ = ClockFromEnvironment();
    clock_set_ = true;
  }
  return clock_;
}

void Engine::SetClock(Clock clock) {
  thread::MutexLock lock(mu_);
  clock_ = clock;
  clock_set_ = true;
}

std::chrono::milliseconds Engine::open_budget() {
  thread::MutexLock lock(mu_);
  return open_budget_;
}

void Engine::SetOpenBudget(std::chrono::milliseconds budget) {
  thread::MutexLock lock(mu_);
  open_budget_ = budget;
}

}  // namespace pellar::bassimpl
