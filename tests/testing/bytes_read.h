#pragma once
// How much of its files (and sockets) this process has read, to show that a reader examined
// only a few bytes of a large file.

#include <cstdint>
#include <fstream>
#include <string>

namespace pellar::testing {

// The bytes read by every thread of the process so far through read(2), pread(2) and their
// kin (the "rchar" of /proc/self/io); -1 when the kernel does not tell.
inline int64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

}  // namespace pellar::testing
