#include "rpc/registry.h"

#include <atomic>
#include <cstdio>
#include <ctime>

#include "lib/log/log.h"
#include "lib/utils/safe_start.h"
#include "rpc/redact.h"

namespace pellar::rpc {
namespace {

using SystemClock = std::chrono::system_clock;

// The one outcome of a run: the first of result, time-out and cancellation wins.
class Outcome {
 public:
  explicit Outcome(Registry::Done done) : done_(std::move(done)) {}
  void Give(Result<Data> outcome) {
    if (given_.exchange(true)) return;
    auto done = std::move(done_);
    done(std::move(outcome));
  }

 private:
  std::atomic<bool> given_{false};
  Registry::Done done_;
};

// "2026-12-15T15:21:22.123456Z"
std::string TimeText(SystemClock::time_point t) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch());
  std::time_t seconds = micros.count() / 1000000;
  std::tm utc;
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06uZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<unsigned>(micros.count() % 1000000));
  return text;
}

// "1.234ms"
std::string DurationText(SystemClock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3fms", std::chrono::duration<double, std::milli>(d).count());
  return text;
}

void LogEnd(const Cmd& request, SystemClock::time_point start, SystemClock::time_point end) {
  std::string start_text = TimeText(start), end_text = TimeText(end);
  std::string duration = DurationText(end - start);
  if (request.params.is_object() && !request.params.empty()) {
    log::Info("command end", {{"cmd", request.cmd},
                              {"start", start_text},
                              {"end", end_text},
                              {"duration", duration},
                              {"params", DumpJson(RedactSecrets(request.params))}});
  } else {
    log::Info(
        "command end",
        {{"cmd", request.cmd}, {"start", start_text}, {"end", end_text}, {"duration", duration}});
  }
}

}  // namespace

Registry::Registry(std::chrono::milliseconds timeout, Limits limits)
    : timeout_(timeout), limits_(limits) {}

void Registry::SetCommands(const std::vector<std::shared_ptr<CmdInterface>>& commands) {
  for (const auto& command : commands) {
    thread::WriterLock lock(mutex_);
    Entry& entry = commands_[command->ID()];
    entry.command = command;
    if (!entry.runs) entry.runs = std::make_shared<std::atomic<std::size_t>>(0);
  }
}

Registry::Entry Registry::FindEntry(std::string_view id) const {
  thread::ReaderLock lock(mutex_);
  auto it = commands_.find(std::string(id));
  return it == commands_.end() ? Entry{} : it->second;
}

std::shared_ptr<CmdInterface> Registry::Find(std::string_view id) const {
  return FindEntry(id).command;
}

std::vector<std::shared_ptr<CmdInterface>> Registry::List() const {
  thread::ReaderLock lock(mutex_);
  std::vector<std::shared_ptr<CmdInterface>> list;
  list.reserve(commands_.size());
  for (const auto& [id, entry] : commands_) list.push_back(entry.command);
  return list;
}

void Registry::Execute(Cmd request, Done done) {
  std::string id = request.ID();
  auto [command, command_runs] = FindEntry(id);
  if (!command) return done(Fail("unknown command " + id, ErrorCode::kNotFound));
  // The client that asked has gone while the request waited: nothing to run it for.
  if (auto gone = request.context.Err()) return done(std::unexpected(*gone));
  // A place among the runs under way, held until this run ends.
  struct Place {
    std::atomic<std::size_t>& runs;
    std::atomic<std::size_t>& all;
    ~Place() {
      --runs;
      --all;
    }
  };
  const std::size_t of_command = (*command_runs)++, of_all = runs_++;
  Place place{*command_runs, runs_};
  if (of_command >= limits_.per_command)
    return done(Fail("busy: " + std::to_string(limits_.per_command) + " " + id +
                     " requests are under way, try again later"));
  if (of_all >= limits_.all)
    return done(
        Fail("busy: " + std::to_string(limits_.all) + " requests are under way, try again later"));

  auto outcome = std::make_shared<Outcome>(std::move(done));
  auto at = DeadlineTimer::Clock::now() + timeout_.load();
  // Held for the run only: the callback below must not keep its own context alive.
  std::shared_ptr<pellar::Context> parent;
  if (auto* getter = dynamic_cast<ContextGetter*>(command.get())) {
    parent = std::make_shared<pellar::Context>(getter->Context());
    // A deadline is only checked when asked: the timer ends the run at the earlier one.
    if (auto parent_at = parent->Deadline(); parent_at && *parent_at < at) at = *parent_at;
    // Weak: a long-lived context keeps its callbacks, not every request's outcome.
    parent->OnDone([weak = std::weak_ptr<Outcome>(outcome),
                    weak_parent = std::weak_ptr<pellar::Context>(parent)] {
      auto o = weak.lock();
      auto p = weak_parent.lock();
      if (o) o->Give(std::unexpected(p ? p->Err().value_or(CanceledError()) : CanceledError()));
    });
  }
  auto deadline = deadlines_.Schedule(
      at, [outcome] { outcome->Give(std::unexpected(DeadlineExceededError())); });

  bool ended = utils::RunGuarded(
      [&] {
        // The info lines cost more than a small command: built only when written.
        const bool logged = log::Enabled(log::Level::kInfo);
        if (logged) log::Info("command start", {{"cmd", request.cmd}});
        auto start = SystemClock::now();
        auto result = command->Execute(request);
        if (logged) LogEnd(request, start, SystemClock::now());
        outcome->Give(std::move(result));
      },
      &utils::ErrorLogger());
  // A run that threw gave nothing: its request is answered at the time-out.
  if (ended) deadlines_.Cancel(deadline);
}

Registry& ProcessRegistry() {
  static Registry* registry = new Registry();  // never destroyed: commands may run at exit
  return *registry;
}

}  // namespace pellar::rpc
