#pragma once
// A fuzz target's entry point. A libFuzzer program (PELLAR_LIBFUZZER) has one target, which is
// libFuzzer's LLVMFuzzerTestOneInput; the fuzz test program holds every target, each a function
// of its own name, and runs the one its flag names (mutation_test.cc):
//
//   PELLAR_FUZZ_TARGET(Cue)(const uint8_t* data, size_t size) { ... }
#include <cstddef>
#include <cstdint>

#ifdef PELLAR_LIBFUZZER
#define PELLAR_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput
#else
#define PELLAR_FUZZ_TARGET(name) int name##FuzzTarget
#endif
