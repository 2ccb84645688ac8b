#pragma once
// A process-wide instance built once: the first Make builds it and every later call returns
// the first call's outcome. Declared `constinit` at namespace scope, it needs no start-up order
// and runs no destructor at exit, so the instance (never freed) outlives every thread that
// still reaches it while the process ends.

#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>

#include "lib/errors/error.h"

namespace pellar::utils {

template <class T>
class ProcessInstance {
 public:
  constexpr ProcessInstance() = default;
  ProcessInstance(const ProcessInstance&) = delete;
  ProcessInstance& operator=(const ProcessInstance&) = delete;

  // `make` returns std::unique_ptr<T>, or Result<std::unique_ptr<T>> when building may fail;
  // only the first call runs it.
  template <class MakeFn>
  Result<T*> Make(MakeFn&& make) {
    std::call_once(once_, [&] {
      auto made = make();
      if constexpr (std::is_same_v<decltype(made), std::unique_ptr<T>>) {
        instance_ = made.release();
      } else if (made) {
        instance_ = made->release();
      } else {
        error_ = new Error(made.error());  // kept, like the instance, until the process ends
      }
    });
    if (error_) return std::unexpected(*error_);
    return instance_.load();
  }

  // Null until Make built it.
  T* Get() const { return instance_.load(); }

 private:
  std::once_flag once_;
  std::atomic<T*> instance_{nullptr};
  const Error* error_ = nullptr;  // written inside the once, read after it
};

}  // namespace pellar::utils
