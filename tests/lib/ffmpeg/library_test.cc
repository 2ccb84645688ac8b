// FFmpeg's tables bind from the libraries of the headers Pellar is built with; a library that
// is missing is named in the error.

#include "lib/ffmpeg/library.h"

#include <gtest/gtest.h>

#include <string>

namespace pellar::ffmpeg {
namespace {

template <class Table>
std::string LoadError(const char* file) {
  auto table = dynlib::Load<Table>(file);
  return table ? "" : table.error().message();
}

TEST(FfmpegLibraryTest, EveryTableBindsFromItsLibrary) {
  EXPECT_EQ(LoadError<AvUtil>(AvUtil::kFile), "");
  EXPECT_EQ(LoadError<AvCodec>(AvCodec::kFile), "");
  EXPECT_EQ(LoadError<AvFormat>(AvFormat::kFile), "");
  EXPECT_EQ(LoadError<SwScale>(SwScale::kFile), "");
  EXPECT_EQ(LoadError<SwResample>(SwResample::kFile), "");
}

TEST(FfmpegLibraryTest, AMissingLibraryIsNamed) {
  // The major version before the one installed, as on a system that has only the older FFmpeg.
  const std::string older = "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR - 1);
  EXPECT_EQ(
      LoadError<AvFormat>(older.c_str()),
      "could not load " + older + ": cannot open shared object file: No such file or directory");
}

}  // namespace
}  // namespace pellar::ffmpeg
