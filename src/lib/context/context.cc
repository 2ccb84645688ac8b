/*
 * Keeps a context's shared State: an error set once, an optional deadline, and callbacks that run
 * when the error is set. A child registers an OnDone callback on its parent that copies the
 * parent's error into the child. It holds only weak pointers, so a child that is gone is skipped.
 * No timer watches deadlines: Err, WaitFor and WithDeadline end the context when they find the
 * deadline has passed.
 */
#include "lib/context/context.h"

#include <thread>

#include "lib/thread/mutex.h"

namespace pellar {

struct Context::State {
  thread::Mutex mutex;
  thread::CondVar cv;
  std::optional<Error> err GUARDED_BY(mutex);  // set once
  std::optional<Clock::time_point> deadline GUARDED_BY(mutex);
  std::vector<std::function<void()>> on_done GUARDED_BY(mutex);

  // The callbacks are moved out under the lock but run after it, so one that calls this context
  // cannot deadlock. A second Finish returns early, and the first error is kept.
  void Finish(Error e) {
    std::vector<std::function<void()>> callbacks;
    {
      thread::MutexLock lock(mutex);
      if (err) return;
      err = std::move(e);
      callbacks.swap(on_done);
    }
    cv.NotifyAll();
    for (auto& fn : callbacks) fn();
  }

  // A deadline is checked lazily: whoever asks after it has passed ends the context.
  void CheckDeadline() {
    bool expired;
    {
      thread::MutexLock lock(mutex);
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
  // The child inherits the parent's deadline, so it ends no later than the parent. The two locks
  // are taken one after the other, never both at once.
  std::optional<Clock::time_point> deadline;
  {
    thread::MutexLock lock(parent.state_->mutex);
    deadline = parent.state_->deadline;
  }
  {
    thread::MutexLock lock(state->mutex);
    state->deadline = deadline;
  }
  std::weak_ptr<State> weak = state;
  std::weak_ptr<State> weak_parent = parent.state_;
  parent.OnDone([weak, weak_parent] {
    auto child = weak.lock();
    auto p = weak_parent.lock();
    if (!child || !p) return;
    // The callback runs only after the parent's err is set, so the copy below always holds a
    // value.
    std::optional<Error> err;
    {
      thread::MutexLock lock(p->mutex);
      err = p->err;
    }
    child->Finish(*err);
  });
  return Context(std::move(state));
}

Context Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  Context child = WithCancel(parent);
  {
    thread::MutexLock lock(child.state_->mutex);
    // Only a tighter deadline replaces the inherited one; with a parent due in 5 s, asking for 10
    // s keeps 5 s.
    if (!child.state_->deadline || deadline < *child.state_->deadline)
      child.state_->deadline = deadline;
  }
  // A deadline that has already passed ends the child before it is returned.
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
  thread::MutexLock lock(state_->mutex);
  return state_->err;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  thread::MutexLock lock(state_->mutex);
  return state_->deadline;
}

bool Context::WaitFor(Clock::duration timeout) const {
  auto until = Clock::now() + timeout;
  {
    thread::MutexLock lock(state_->mutex);
    // Nothing notifies cv when the deadline passes, so the wait is cut to the deadline. Done below
    // then ends the context at that moment.
    if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
    while (!state_->err && state_->cv.WaitUntil(state_->mutex, until)) {
    }
  }
  // Done checks the deadline again, so a wait that stops at the deadline reports the context as
  // done.
  return Done();
}

void Context::OnDone(std::function<void()> fn) const {
  {
    thread::MutexLock lock(state_->mutex);
    if (!state_->err) {
      state_->on_done.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

}  // namespace pellar
