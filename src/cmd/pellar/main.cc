// Pellar's entry point: the command line, then the program's life in startup.cc.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/version.h"
#include "cmd/pellar/flags.h"
#include "cmd/pellar/startup.h"
#include "lib/memory/give_back.h"

int main(int argc, char** argv) {
  pellar::memory::MapLargeBlocksApart();  // before any thread allocates
  pellar::startup::BlockTerminationSignals();
  auto flags = pellar::startup::ParseFlags(std::vector<std::string>(argv, argv + argc), std::cerr);
  if (!flags) return flags.error();
  if (flags->version) {
    std::printf("Name:    %s\nVersion: %s\n", pellar::kProductName, pellar::kVersion);
    return 0;
  }
  return pellar::startup::Run(*flags);
}
