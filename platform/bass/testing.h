#pragma once
// Controls for the engine's own tests: the clock of the null devices, virtual devices, the
// manual clock, capture of the mixed output, a simulated device failure and a forced error.

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "bass.h"
#include "platform/bass/sink.h"

namespace pellar::bassimpl::testing {

// For outputs initialised from now on.
void UseClock(ClockMode mode, double factor = 1);
// "Name:type[:default];..." with type speakers, line, headphones or headset. Only while no
// output is initialised.
void UseVirtualDevices(const std::string& list);
// How long opening a user stream retries reads that deliver nothing.
void SetOpenBudget(std::chrono::milliseconds budget);

// Manual clock: mixes `frames` frames on the initialised output's mixer thread and returns
// when they are mixed.
void Advance(int64_t frames);
void StartCapture();
std::vector<float> TakeCapture();  // interleaved stereo mixed since StartCapture
// The output of that device fails at its next period.
void FailDevice(int device);
// The next call that succeeds reports this code instead of 0.
void ForceNextError(int code);

// A sync procedure that stops one channel and plays another, as a player switches tracks.
struct ChannelSwitch {
  HSTREAM from, to;
  static void Proc(HSYNC, DWORD, DWORD, void* user) {
    auto* s = static_cast<ChannelSwitch*>(user);
    BASS_ChannelStop(s->from);
    BASS_ChannelPlay(s->to, FALSE);
  }
};

// The initialised output's mixer waits for a play, mixing nothing; the periods it has mixed.
bool OutputResting();
uint64_t MixedPeriods();

std::thread::id MixerThread();
std::thread::id SyncThread();

}  // namespace pellar::bassimpl::testing
