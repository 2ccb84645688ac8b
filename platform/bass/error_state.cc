/*
 * Each thread keeps its own last error code. One process-wide forced code is taken by whichever
 * thread next succeeds.
 */
#include "error_state.h"

#include <atomic>

namespace pellar::bassimpl {
namespace {
thread_local int last_error = 0;
std::atomic<int> forced_error{0};
}  // namespace

void SetError(int code) {
  // exchange makes sure only one success takes the forced code.
  if (code == 0) code = forced_error.exchange(0);
  last_error = code;
}

int LastError() { return last_error; }

void ForceNextError(int code) { forced_error = code; }

}  // namespace pellar::bassimpl
