#pragma once
// Background work that cannot take the process down with it.

#include <functional>

#include "lib/utils/logger.h"

namespace pellar::utils {

// Starts `fn` on a thread of its own and returns at once. An exception escaping `fn`
// is reported through `logger` (standard output when null) with the value and the
// stack where it was thrown, and the thread ends; the rest of the process goes on.
void SafeStart(std::function<void()> fn, Logger* logger);

// Runs `fn` on the calling thread under the same guard; false when it threw.
bool RunGuarded(const std::function<void()>& fn, Logger* logger);

}  // namespace pellar::utils
