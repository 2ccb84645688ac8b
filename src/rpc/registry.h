#pragma once
// The commands the interface can ask for, by identifier ("player.playPause"), and their runs
// under a time-out.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/errors/error.h"
#include "lib/thread/mutex.h"
#include "rpc/cmd.h"
#include "rpc/command.h"
#include "rpc/deadline_timer.h"
#include "rpc/message.h"

namespace pellar::rpc {

class Registry {
 public:
  // Hands over the outcome of one run: the result, or the error whose text is the reply's.
  using Done = std::function<void(Result<Data>)>;

  explicit Registry(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // The time-out of the runs that start from now on.
  void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  // Stores each command under its ID, in list order; a later one replaces an earlier one
  // with the same ID.
  void SetCommands(const std::vector<std::shared_ptr<CmdInterface>>& commands) EXCLUDES(mutex_);
  std::shared_ptr<CmdInterface> Find(std::string_view id) const EXCLUDES(mutex_);
  // Every command stored, in no particular order.
  std::vector<std::shared_ptr<CmdInterface>> List() const EXCLUDES(mutex_);

  // Runs the request's command on the calling thread, guarded, and calls `done` once: with
  // its outcome, with "unknown command <id>", with "context deadline exceeded" when the
  // time-out passes first (from the timer's thread, while the run goes on), or with "context
  // canceled" when the command's own context ends first. A late outcome is dropped; a run
  // that throws is logged and answered at the time-out. Returns when the run has ended.
  void Execute(Cmd request, Done done);

 private:
  std::atomic<std::chrono::milliseconds> timeout_;
  mutable thread::SharedMutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<CmdInterface>> commands_ GUARDED_BY(mutex_);
  DeadlineTimer deadlines_;
};

// The process-wide registry, empty until services register; it lives until the process ends.
Registry& ProcessRegistry();
inline void SetCommands(const std::vector<std::shared_ptr<CmdInterface>>& commands) {
  ProcessRegistry().SetCommands(commands);
}

}  // namespace pellar::rpc
