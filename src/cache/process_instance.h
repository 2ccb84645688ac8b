#pragma once
// A process-wide instance built once: the first Make builds it and every later call returns
// the first call's outcome. The instance lives until the process ends.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "lib/errors/error.h"

namespace pellar::cache {

template <class T>
class ProcessInstance {
 public:
  explicit ProcessInstance(std::string what) : outcome_(Fail(what + " not created")) {}

  template <class MakeFn>
  Result<T*> Make(MakeFn&& make) {
    std::call_once(once_, [&] {
      Result<std::unique_ptr<T>> made = make();
      if (!made) {
        outcome_ = std::unexpected(made.error());
        return;
      }
      T* instance = made->release();  // lives until the process ends
      instance_ = instance;
      outcome_ = instance;
    });
    return outcome_;
  }
  // Null until Make built it.
  T* Get() const { return instance_.load(); }

 private:
  std::once_flag once_;
  Result<T*> outcome_;
  std::atomic<T*> instance_{nullptr};
};

}  // namespace pellar::cache
