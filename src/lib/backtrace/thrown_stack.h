#pragma once
// Where exceptions were thrown. Every throw in the process notes its stack, so a guard that
// catches an exception after the stack has unwound can still tell where it came from.

#include <cstdint>
#include <vector>

namespace pellar::backtrace {

// The stack of the exception being handled (call it in a catch block), innermost first,
// starting with the function that threw. Empty when the exception was not thrown on this
// thread (one handed over through std::exception_ptr) or is no longer among its last throws.
std::vector<uintptr_t> CurrentExceptionStack();

}  // namespace pellar::backtrace
