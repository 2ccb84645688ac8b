#pragma once
// Stacks of the running program, named from its own debug information by libbacktrace
// (the one GCC ships), so a crash report reads the same in every build type.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pellar::backtrace {

// The program counters of the calling thread's stack, innermost first, starting with the
// caller's own frame, `skip` frames left out above it. Cheap: nothing is read from the binary.
std::vector<uintptr_t> Capture(int skip = 0);

// The same into `out`, without allocating (for use where allocation may fail): the number of
// program counters written.
size_t CaptureInto(std::span<uintptr_t> out, int skip = 0);

// One line a frame, innermost first: "function at file:line" where the binary has debug
// information (inlined calls as lines of their own), "symbol+offset in binary" where it has
// only symbols, "0x... in binary" where it has neither.
std::string Describe(std::span<const uintptr_t> pcs);

// A C++ symbol or type name made readable; `name` itself when it is not a mangled one.
std::string Demangle(const char* name);

}  // namespace pellar::backtrace
