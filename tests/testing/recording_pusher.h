#pragma once
// A pusher that keeps every push, in order, for a test to read or wait for; safe from any
// thread. A push that is not in the list of pushes (interfaces/pushes.h) fails the test.
//
//   testing::RecordingPusher pusher;
//   ... the service under test pushes through &pusher ...
//   auto pushes = pusher.WaitFor([](const auto& p) { return p.cmd == "update.status"; });
//   EXPECT_EQ(pushes.back().data, "downloaded");

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interfaces/pusher.h"
#include "interfaces/pushes.h"
#include "lib/thread/mutex.h"
#include "testing/eventually.h"

namespace pellar::testing {

class RecordingPusher final : public interfaces::Pusher {
 public:
  struct Pushed {
    std::string cmd;  // "type.name", as the interface receives it
    nlohmann::json data;
    std::string text;  // the data's text, members in the order pushed
  };

  RecordingPusher() = default;
  // `also` sees each push first, on the pushing thread: to trace pushes among other calls.
  explicit RecordingPusher(std::function<void(const Pushed&)> also) : also_(std::move(also)) {}

  void Push(std::string_view type, std::string_view name,
            const nlohmann::ordered_json& data) override {
    Pushed pushed{std::string(type) + "." + std::string(name), nlohmann::json(data), data.dump()};
    EXPECT_TRUE(interfaces::IsListedPush(pushed.cmd))
        << pushed.cmd << " is not in the list of pushes (src/interfaces/pushes.h)";
    if (also_) also_(pushed);
    thread::MutexLock lock(mutex_);
    pushes_.push_back(std::move(pushed));
    arrived_.NotifyAll();
  }

  std::vector<Pushed> pushes() const {
    thread::MutexLock lock(mutex_);
    return pushes_;
  }
  // What was pushed since the last Take or Clear, forgetting it.
  std::vector<Pushed> Take() {
    thread::MutexLock lock(mutex_);
    return std::exchange(pushes_, {});
  }
  void Clear() { Take(); }
  // The data of every push of `cmd` ("library.syncDone"), in order.
  std::vector<nlohmann::json> Data(const std::string& cmd) const {
    std::vector<nlohmann::json> out;
    for (const Pushed& p : pushes())
      if (p.cmd == cmd) out.push_back(p.data);
    return out;
  }
  // The data's text of every push of `cmd`, members in the order pushed.
  std::vector<std::string> Texts(const std::string& cmd) const {
    std::vector<std::string> out;
    for (const Pushed& p : pushes())
      if (p.cmd == cmd) out.push_back(p.text);
    return out;
  }
  // Everything pushed so far, once a push for which `found` holds is among it; what was there
  // at the time limit when none came.
  std::vector<Pushed> WaitFor(
      const std::function<bool(const Pushed&)>& found,
      std::chrono::milliseconds timeout = pellar::testing::kPatience) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    thread::MutexLock lock(mutex_);
    for (size_t seen = 0;;) {
      if (seen > pushes_.size()) seen = 0;  // taken meanwhile
      for (; seen < pushes_.size(); ++seen)
        if (found(pushes_[seen])) return pushes_;
      if (!arrived_.WaitUntil(mutex_, until)) return pushes_;
    }
  }

 private:
  const std::function<void(const Pushed&)> also_;
  mutable thread::Mutex mutex_;
  mutable thread::CondVar arrived_;
  std::vector<Pushed> pushes_ GUARDED_BY(mutex_);
};

}  // namespace pellar::testing
