#include <cstring>
#include <iostream>

#include "cmd/pellar/version.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "version") == 0) {
      std::cout << pellar::kProductName << " " << pellar::kVersion << "\n";
      return 0;
    }
  }
  std::cout << pellar::kProductName << " " << pellar::kVersion << "\n";
  return 0;
}
