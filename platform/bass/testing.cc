/*
 * Forwards the test controls to the engine singleton and its current output. Each call that needs
 * an output does nothing when none is initialised, or answers an empty capture, 0 or a default
 * thread id.
 */
#include "testing.h"

#include "engine.h"
#include "error_state.h"
#include "output.h"

namespace pellar::bassimpl::testing {

void UseClock(ClockMode mode, double factor) { Engine::Get().SetClock({mode, factor}); }

void UseVirtualDevices(const std::string& list) { Engine::Get().devices().UseVirtualDevices(list); }

void SetOpenBudget(std::chrono::milliseconds budget) { Engine::Get().SetOpenBudget(budget); }

void Advance(int64_t frames) {
  if (auto output = Engine::Get().output()) output->Advance(frames);
}

void StartCapture() {
  if (auto output = Engine::Get().output()) output->StartCapture();
}

std::vector<float> TakeCapture() {
  auto output = Engine::Get().output();
  return output ? output->TakeCapture() : std::vector<float>{};
}

void FailDevice(int device) {
  auto output = Engine::Get().output();
  // Only the output of that device is made to fail; any other device number is ignored.
  if (output && output->device() == device) output->RequestFailure();
}

// The qualified name calls the engine's own ForceNextError, not this function again.
void ForceNextError(int code) { pellar::bassimpl::ForceNextError(code); }

bool OutputResting() {
  auto output = Engine::Get().output();
  return output && output->resting();
}

uint64_t MixedPeriods() {
  auto output = Engine::Get().output();
  return output ? output->period() : 0;
}

std::thread::id MixerThread() {
  auto output = Engine::Get().output();
  return output ? output->mixer_thread() : std::thread::id{};
}

std::thread::id SyncThread() { return Engine::Get().sync_thread().thread_id(); }

}  // namespace pellar::bassimpl::testing
