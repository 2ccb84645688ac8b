#pragma once
// The commands the interface can ask for, by identifier ("player.playPause"), and their runs
// under a time-out. A run that waits (on a service that does not answer) holds a thread of the
// event loop until it ends, its time-out notwithstanding; so the runs under way are bounded, for
// each command (a command waits on one outside service) and for all, and a request beyond the
// bound is answered at once with a "busy" error: the waiting ones never take every thread, and
// the others are still answered.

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

// The runs of a registry under way at most, ended or not at their time-out.
struct RunLimits {
  // Of one command: above a page of 100 rows, whose artwork the interface asks for at once.
  std::size_t per_command = 128;
  // Of every command: below the event loop's threads (256), so another always finds one.
  std::size_t all = 192;
};

class Registry {
 public:
  // Hands over the outcome of one run: the result, or the error whose text is the reply's.
  using Done = std::function<void(Result<Data>)>;
  using Limits = RunLimits;

  explicit Registry(std::chrono::milliseconds timeout = std::chrono::seconds(30),
                    Limits limits = {});

  // The time-out of the runs that start from now on.
  void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  // Stores each command under its ID, in list order; a later one replaces an earlier one
  // with the same ID.
  void SetCommands(const std::vector<std::shared_ptr<CmdInterface>>& commands) EXCLUDES(mutex_);
  std::shared_ptr<CmdInterface> Find(std::string_view id) const EXCLUDES(mutex_);
  // Every command stored, in no particular order.
  std::vector<std::shared_ptr<CmdInterface>> List() const EXCLUDES(mutex_);

  // Runs the request's command on the calling thread, guarded, and calls `done` once: with
  // its outcome, with "unknown command <id>", with "busy: ..." at once when the limits' runs
  // are under way, with "context deadline exceeded" when the
  // time-out passes first (from the timer's thread, while the run goes on), or with "context
  // canceled" when the command's own context ends first. A late outcome is dropped; a run
  // that throws is logged and answered at the time-out. A request whose context has ended is
  // not run: `done` gets the context's error. Returns when the run has ended.
  void Execute(Cmd request, Done done);

 private:
  struct Entry {
    std::shared_ptr<CmdInterface> command;
    // Its runs under way; shared, so a run outlives a command replaced meanwhile.
    std::shared_ptr<std::atomic<std::size_t>> runs;
  };
  Entry FindEntry(std::string_view id) const EXCLUDES(mutex_);

  std::atomic<std::chrono::milliseconds> timeout_;
  const Limits limits_;
  std::atomic<std::size_t> runs_{0};  // of every command
  mutable thread::SharedMutex mutex_;
  std::unordered_map<std::string, Entry> commands_ GUARDED_BY(mutex_);
  DeadlineTimer deadlines_;
};

// The process-wide registry, empty until services register; it lives until the process ends.
Registry& ProcessRegistry();
inline void SetCommands(const std::vector<std::shared_ptr<CmdInterface>>& commands) {
  ProcessRegistry().SetCommands(commands);
}

}  // namespace pellar::rpc
