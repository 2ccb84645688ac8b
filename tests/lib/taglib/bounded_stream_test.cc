// The stream TagLib reads local files through: its reads end with the budget, whether TagLib
// reads a block or the frame reader reads straight into its own buffer.

#include "lib/taglib/bounded_stream.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace pellar::taglib {
namespace {

// A file of `size` bytes, byte i being i % 251, so a read from the wrong place shows.
std::filesystem::path NumberedFile(const testing::TempDir& dir, std::int64_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  const auto path = dir / "numbered.mp3";
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Whether `n` bytes at `data` are those of a numbered file from `offset`.
bool IsNumbered(const char* data, std::int64_t offset, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (data[i] != static_cast<char>((offset + static_cast<std::int64_t>(i)) % 251)) return false;
  return true;
}

TEST(BoundedStreamTest, ReadsAtAnOffsetFromTheFileWithoutMovingThePosition) {
  testing::TempDir dir;
  auto stream = BoundedStream::Open(NumberedFile(dir, 100'000));
  ASSERT_TRUE(stream) << stream.error().message();
  (*stream)->seek(10);
  struct Case {
    std::int64_t offset;
    std::size_t wanted;
    std::size_t got;
  };
  const Case cases[] = {
      {0, 4096, 4096},      {77'777, 16 << 10, 16 << 10},
      {99'000, 4096, 1000},  // the end of the file
      {100'000, 10, 0},     {200'000, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::vector<char> out(c.wanted, 'x');
    EXPECT_EQ((*stream)->ReadAt(c.offset, out), c.got);
    EXPECT_TRUE(IsNumbered(out.data(), c.offset, c.got));
    EXPECT_EQ((*stream)->tell(), 10);
  }
  const TagLib::ByteVector block = (*stream)->readBlock(3);
  ASSERT_EQ(block.size(), 3u);
  EXPECT_TRUE(IsNumbered(block.data(), 10, 3));
}

// Direct reads and TagLib's blocks draw on one budget: a file larger than it reads as if it
// ended where the budget does, however it is read.
TEST(BoundedStreamTest, DirectReadsAndBlocksShareTheBudget) {
  testing::TempDir dir;
  const std::int64_t size = utils::kExaminationBaseBytes + (1 << 20);
  auto stream = BoundedStream::Open(NumberedFile(dir, size));
  ASSERT_TRUE(stream) << stream.error().message();
  std::vector<char> out(1 << 20);
  std::int64_t read = 0;
  for (std::int64_t at = 0; at < size; at += 2 << 20) {
    read += static_cast<std::int64_t>((*stream)->ReadAt(at, out));
    (*stream)->seek(at + (1 << 20));
    read += (*stream)->readBlock(1 << 20).size();
  }
  EXPECT_EQ(read, utils::kExaminationBaseBytes);
  EXPECT_TRUE((*stream)->Exhausted());
  EXPECT_EQ((*stream)->ReadAt(0, out), 0u);
  EXPECT_EQ((*stream)->readBlock(10).size(), 0u);
}

// The most memory the process has held so far, in KiB.
long PeakKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A tag that claims far more than the budget (a crafted length in a sparse file of 512 MiB) is
// given a block of what the budget grants: nothing of the claimed size is allocated.
TEST(BoundedStreamTest, ABlockClaimingGigabytesIsMadeAtWhatTheBudgetGrants) {
  testing::TempDir dir;
  const auto path = dir / "sparse.mp3";
  std::ofstream(path, std::ios::binary) << "a crafted tag";
  std::filesystem::resize_file(path, std::int64_t{512} << 20);
  auto stream = BoundedStream::Open(path);
  ASSERT_TRUE(stream) << stream.error().message();
  const long before = PeakKiB();
  const TagLib::ByteVector block = (*stream)->readBlock(0xFFFFFFFFul);
  EXPECT_EQ(block.size(), static_cast<unsigned>(utils::kExaminationBaseBytes));
  EXPECT_LT(PeakKiB() - before, 64 << 10) << "a block of the claimed size was made";
}

}  // namespace
}  // namespace pellar::taglib
