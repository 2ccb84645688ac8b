#include "lib/context/context.h"

#include <thread>

namespace pellar {

struct Context::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Error> err;
  std::optional<Clock::time_point> deadline;
  std::vector<std::function<void()>> on_done;

  void Finish(Error e) {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mutex);
      if (err) return;
      err = std::move(e);
      callbacks.swap(on_done);
    }
    cv.notify_all();
    for (auto& fn : callbacks) fn();
  }

  // A deadline is checked lazily: whoever asks after it has passed ends the context.
  void CheckDeadline() {
    bool expired;
    {
      std::lock_guard lock(mutex);
      expired = !err && deadline && Clock::now() >= *deadline;
    }
    if (expired) Finish(DeadlineExceededError());
  }
};

Error CanceledError() { return Error("context canceled", ErrorCode::kCanceled); }
Error DeadlineExceededError() {
  return Error("context deadline exceeded", ErrorCode::kDeadlineExceeded);
}

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithCancel(const Context& parent) {
  auto state = std::make_shared<State>();
  {
    std::lock_guard lock(parent.state_->mutex);
    state->deadline = parent.state_->deadline;
  }
  std::weak_ptr<State> weak = state;
  std::weak_ptr<State> weak_parent = parent.state_;
  parent.OnDone([weak, weak_parent] {
    auto child = weak.lock();
    auto p = weak_parent.lock();
    if (child && p) child->Finish(*p->err);
  });
  return Context(std::move(state));
}

Context Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  Context child = WithCancel(parent);
  {
    std::lock_guard lock(child.state_->mutex);
    if (!child.state_->deadline || deadline < *child.state_->deadline)
      child.state_->deadline = deadline;
  }
  child.state_->CheckDeadline();
  return child;
}

Context Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

void Context::Cancel() const { state_->Finish(CanceledError()); }

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  state_->CheckDeadline();
  std::lock_guard lock(state_->mutex);
  return state_->err;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(state_->mutex);
  return state_->deadline;
}

bool Context::WaitFor(Clock::duration timeout) const {
  auto until = Clock::now() + timeout;
  std::unique_lock lock(state_->mutex);
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  state_->cv.wait_until(lock, until, [&] { return state_->err.has_value(); });
  lock.unlock();
  return Done();
}

void Context::OnDone(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->err) {
      state_->on_done.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

}  // namespace pellar
