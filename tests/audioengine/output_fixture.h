#pragma once
// An output on the engine's virtual devices, driven by the manual clock, and a recorder of the
// events the binding forwards.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "audioengine/bass/engine.h"
#include "lib/thread/mutex.h"
#include "platform/bass/engine_fixture.h"
#include "platform/bass/testing.h"
#include "testing/eventually.h"

namespace pellar::bass::testing {

namespace engine = pellar::bassimpl::testing;
using engine::MakeTone;
using engine::TempDir;

inline constexpr int kRate = 44100;

struct EventLog {
  struct Event {
    uint32_t code, channel, data;
  };
  thread::Mutex mu;
  thread::CondVar changed;
  std::vector<Event> events GUARDED_BY(mu);

  BassEventHandler Handler() {
    return [this](uint32_t code, uint32_t channel, uint32_t data) {
      thread::MutexLock lock(mu);
      events.push_back({code, channel, data});
      changed.NotifyAll();
    };
  }
  // The codes received once `count` have arrived, or those there at the tests' patience.
  std::vector<uint32_t> Codes(size_t count) {
    const auto until = std::chrono::steady_clock::now() + pellar::testing::kPatience;
    thread::MutexLock lock(mu);
    while (events.size() < count && changed.WaitUntil(mu, until)) {
    }
    std::vector<uint32_t> codes;
    for (const Event& e : events) codes.push_back(e.code);
    return codes;
  }
};

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::UseClock(bassimpl::ClockMode::kManual);
    engine::UseVirtualDevices("Speakers:speakers:default;Phones:headphones");
    ASSERT_TRUE(Init(1, kRate));
  }
  void TearDown() override { (void)Free(); }

  TempDir dir_;
};

}  // namespace pellar::bass::testing
