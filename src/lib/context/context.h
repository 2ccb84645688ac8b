#pragma once
// Cancellation and deadlines for work that may outlive its caller's patience.
// A Context is a cheap handle to shared state: copies see the same cancellation.
// Cancelling a context cancels every context derived from it.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "lib/errors/error.h"

namespace pellar {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never done on its own.
  static Context Background();
  // A child done when the parent is, when Cancel is called, or at the deadline.
  static Context WithCancel(const Context& parent);
  static Context WithTimeout(const Context& parent, Clock::duration timeout);
  static Context WithDeadline(const Context& parent, Clock::time_point deadline);

  // Ends the context with "context canceled" (no effect when already done).
  void Cancel() const;
  bool Done() const;
  // "context canceled" or "context deadline exceeded" once done.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;
  // Waits until done or `timeout` passes; true when done.
  bool WaitFor(Clock::duration timeout) const;
  // Runs `fn` once when the context ends (at once when it already has), on the
  // thread that ends it. Keep it short.
  void OnDone(std::function<void()> fn) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

Error CanceledError();
Error DeadlineExceededError();

}  // namespace pellar
