#include "lib/backtrace/thrown_stack.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstring>
#include <exception>
#include <typeinfo>

#include "lib/backtrace/backtrace.h"

namespace pellar::backtrace {
namespace {

struct Throw {
  const void* object;
  const std::type_info* type;
  size_t count;
  uintptr_t pcs[48];
};

// The last throws of this thread: more than one, as destructors that run while an exception
// unwinds may throw and catch their own. Plain data, so a throw never allocates for it.
constexpr unsigned kKept = 4;
thread_local Throw recent[kKept];
thread_local unsigned next_throw;

// The thrown object of the exception being handled. libstdc++'s exception_ptr holds its
// address and nothing else, a fixed part of the library's ABI.
const void* CurrentObject() {
  std::exception_ptr current = std::current_exception();
  const void* object = nullptr;
  static_assert(sizeof current == sizeof object);
  std::memcpy(&object, static_cast<const void*>(&current), sizeof object);
  return object;
}

}  // namespace

std::vector<uintptr_t> CurrentExceptionStack() {
  const void* object = CurrentObject();
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!object || !type) return {};
  // The newest first: an older exception may have had the same address.
  for (unsigned age = 1; age <= kKept; ++age) {
    const Throw& thrown = recent[(next_throw - age) % kKept];
    if (thrown.object == object && thrown.type && *thrown.type == *type)
      return {thrown.pcs, thrown.pcs + thrown.count};
  }
  return {};
}

}  // namespace pellar::backtrace

// Every `throw` comes here first (this definition takes the place of the C++ runtime's, for
// the program and its libraries alike); the runtime's own then does the throwing.
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using namespace pellar::backtrace;
  Throw& thrown = recent[next_throw++ % kKept];
  thrown.object = object;
  thrown.type = type;
  thrown.count = CaptureInto(thrown.pcs, 1);
  using Throwing = void (*)(void*, std::type_info*, void (*)(void*));
  static const auto runtime = reinterpret_cast<Throwing>(dlsym(RTLD_NEXT, "__cxa_throw"));
  runtime(object, type, destroy);
  __builtin_unreachable();
}
