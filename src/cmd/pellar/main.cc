// Pellar's entry point.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/version.h"
#include "cmd/pellar/flags.h"

int main(int argc, char** argv) {
  auto flags = pellar::startup::ParseFlags(std::vector<std::string>(argv, argv + argc), std::cerr);
  if (!flags) return flags.error();
  std::printf("Name:    %s\nVersion: %s\n", pellar::kProductName, pellar::kVersion);
  return 0;
}
