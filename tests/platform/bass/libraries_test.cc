// FluidSynth's and PulseAudio's tables bind from the installed libraries: without a sound
// server no other test calls PulseAudio, and a table that does not bind reads as no server.

#include "platform/bass/libraries.h"

#include <gtest/gtest.h>

#include <string>

namespace pellar::bassimpl {
namespace {

template <class Table>
std::string LoadError(const char* file) {
  auto table = dynlib::Load<Table>(file);
  return table ? "" : table.error().message();
}

TEST(LibrariesTest, EveryTableBindsFromItsLibrary) {
  EXPECT_EQ(LoadError<FluidSynth>(FluidSynth::kFile), "");
  EXPECT_EQ(LoadError<Pulse>(Pulse::kFile), "");
  EXPECT_EQ(LoadError<PulseSimple>(PulseSimple::kFile), "");
}

}  // namespace
}  // namespace pellar::bassimpl
