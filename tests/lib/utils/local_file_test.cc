// Opening whatever stands at a path without waiting on it, and what an examination of a file
// may read of it.

#include "lib/utils/local_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace pellar::utils {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string BigEndian(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

TEST(LocalFileTest, OnlyRegularFilesOpenAndNothingWaits) {
  testing::TempDir dir;
  Write(dir / "song.mp3", "ID3 bytes");
  fs::create_symlink(dir / "song.mp3", dir / "link.mp3");
  ASSERT_EQ(::mkfifo((dir / "fifo.mp3").c_str(), 0600), 0);  // no writer: opening would wait
  fs::create_symlink("/dev/zero", dir / "zero.mp3");
  fs::create_directory(dir / "folder.mp3");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{.sun_family = AF_UNIX};
  const std::string socket_path = (dir / "socket.mp3").string();
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  struct Case {
    const char* name;
    std::string error;  // empty: opens
  };
  const Case cases[] = {
      {"song.mp3", ""},
      {"link.mp3", ""},
      {"fifo.mp3", "not a regular file"},
      {"zero.mp3", "not a regular file"},
      {"folder.mp3", "not a regular file"},
      {"socket.mp3", "not a regular file"},
      {"missing.mp3", "No such file or directory"},
  };
  for (const Case& c : cases) {
    auto fd = OpenRegularFile(dir / c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(fd) << c.name << ": " << fd.error().message();
      char bytes[3];
      EXPECT_EQ(::read(fd->get(), bytes, 3), 3) << c.name;  // reads as usual
      EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0) << c.name;
    } else {
      ASSERT_FALSE(fd) << c.name;
      EXPECT_EQ(fd.error().message(), c.error) << c.name;
    }
  }
  ::close(listener);
}

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

TEST(LocalFileTest, ADescriptorIsClosedByItsLastOwner) {
  testing::TempDir dir;
  Write(dir / "song.mp3", "bytes");
  auto opened = OpenRegularFile(dir / "song.mp3");
  ASSERT_TRUE(opened) << opened.error().message();
  const int fd = opened->get();
  {
    FileDescriptor owner = std::move(*opened);
    EXPECT_FALSE(*opened);
    EXPECT_EQ(owner.get(), fd);
    opened = Fail("moved away");  // the moved-from owner goes: the descriptor stays open
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd));

  FileDescriptor first(::open("/dev/null", O_RDONLY)), second(::open("/dev/null", O_RDONLY));
  const int replaced = first.get();
  first = std::move(second);  // closes what it held, takes the other
  EXPECT_FALSE(IsOpen(replaced));
  EXPECT_TRUE(IsOpen(first.get()));
  first.Reset();
  EXPECT_FALSE(first);
}

TEST(LocalFileTest, APositionedReadFillsWhatTheFileHolds) {
  testing::TempDir dir;
  Write(dir / "digits", "0123456789");
  auto fd = OpenRegularFile(dir / "digits");
  ASSERT_TRUE(fd) << fd.error().message();
  struct Case {
    int64_t offset;
    size_t size;
    std::string read;
  };
  const Case cases[] = {{0, 10, "0123456789"}, {2, 5, "23456"}, {8, 5, "89"}, {20, 5, ""}};
  for (const Case& c : cases) {
    std::string out(c.size, '-');
    auto got = ReadFullyAt(fd->get(), c.offset, out);
    ASSERT_TRUE(got) << c.offset << ": " << got.error().message();
    EXPECT_EQ(out.substr(0, *got), c.read) << c.offset;
  }
  EXPECT_EQ(::lseek(fd->get(), 0, SEEK_CUR), 0) << "the file's offset stays";

  FileDescriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  char byte;
  auto failed = ReadFullyAt(folder.get(), 0, std::span(&byte, 1));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Is a directory");
}

TEST(LocalFileTest, AWholeFileIsReadUpToItsLimit) {
  testing::TempDir dir;
  Write(dir / "five", "12345");
  Write(dir / "empty", "");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    size_t max_bytes;
    std::string read;   // when it reads
    std::string error;  // else
  };
  const Case cases[] = {
      {"five", 5, "12345", ""},
      {"five", 4, "", "larger than 4 bytes"},
      {"empty", 0, "", ""},
      {"fifo", 5, "", "not a regular file"},
      {"missing", 5, "", "No such file or directory"},
  };
  for (const Case& c : cases) {
    auto bytes = ReadRegularFile(dir / c.name, c.max_bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(bytes) << c.name << ": " << bytes.error().message();
      EXPECT_EQ(*bytes, c.read) << c.name;
    } else {
      ASSERT_FALSE(bytes) << c.name;
      EXPECT_EQ(bytes.error().message(), c.error) << c.name;
    }
  }

  // A pipe declares no length: it is refused once it gives more than the limit.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  FileDescriptor read_end(ends[0]), write_end(ends[1]);
  ASSERT_EQ(::write(write_end.get(), "abcdef", 6), 6);
  write_end.Reset();
  auto piped = ReadToEnd(read_end.get(), 5);
  ASSERT_FALSE(piped);
  EXPECT_TRUE(piped.error().is(ErrorCode::kInvalidArgument));
  EXPECT_EQ(piped.error().message(), "larger than 5 bytes");
}

TEST(LocalFileTest, ABudgetGrantsItsBytesThenNothing) {
  ReadBudget budget(5, std::chrono::hours(1));
  EXPECT_EQ(budget.Take(3), 3u);
  EXPECT_FALSE(budget.Exhausted());
  EXPECT_EQ(budget.Take(3), 2u);
  EXPECT_TRUE(budget.Exhausted());
  EXPECT_EQ(budget.Take(1), 0u);

  ReadBudget late(1 << 20, std::chrono::seconds(0));
  EXPECT_TRUE(late.OutOfTime());
  EXPECT_EQ(late.Take(1), 0u);
}

// The time is the examining thread's processor time: a reader starved by a busy machine (here
// one that sleeps) keeps it, one that works through it runs out, whichever thread asks, and
// not before it has spent the whole time, though the processor clock is read only now and then.
TEST(LocalFileTest, ABudgetsTimeIsTheProcessorTimeOfTheThreadThatMadeIt) {
  auto processor_time = [] {
    struct timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  const auto started = processor_time();
  ReadBudget budget(1 << 20, std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(budget.OutOfTime());
  EXPECT_EQ(budget.Take(1), 1u);

  const auto limit = std::chrono::steady_clock::now() + testing::kPatience;
  while (!budget.OutOfTime() && std::chrono::steady_clock::now() < limit) {
  }
  EXPECT_TRUE(budget.OutOfTime());
  EXPECT_GE(processor_time() - started, std::chrono::milliseconds(20));
  std::thread([&] {
    EXPECT_TRUE(budget.OutOfTime());
    EXPECT_EQ(budget.Take(1), 0u);
  }).join();

  std::optional<ReadBudget> made_elsewhere;
  std::thread([&] { made_elsewhere.emplace(1 << 20, std::chrono::milliseconds(20)); }).join();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (std::chrono::steady_clock::now() < until) {
  }
  EXPECT_FALSE(made_elsewhere->OutOfTime());
}

TEST(LocalFileTest, AnExaminationReadsWhatTheHeaderDeclaresBesideAFewMiB) {
  testing::TempDir dir;
  const int64_t base = kExaminationBaseBytes;
  // An ID3v2 tag of 1,000,000 bytes (synchsafe), then FLAC with two metadata blocks.
  const uint32_t tag = 1'000'000;
  std::string id3 = "ID3\x04\x00\x00"s + char((tag >> 21) & 0x7F) + char((tag >> 14) & 0x7F) +
                    char((tag >> 7) & 0x7F) + char(tag & 0x7F);
  id3 += std::string(tag, '\0');
  const std::string flac = "fLaC"s + "\x00\x00\x00\x22"s + std::string(0x22, 's') +
                           "\x86\x20\x00\x00"s + std::string(0x200000, 'p');
  // An APE tag of 1,000,000 bytes after the audio (its footer counts all but its header),
  // alone at the end or followed by an ID3v1 tag.
  auto le32 = [](uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  const uint32_t ape_size = 1'000'000;
  const std::string ape = "APETAGEX" + le32(2000) + le32(ape_size) + le32(1) + le32(0xA0000000) +
                          std::string(8, '\0') + std::string(ape_size - 32, 'a') + "APETAGEX" +
                          le32(2000) + le32(ape_size) + le32(1) + le32(0x80000000) +
                          std::string(8, '\0');
  const std::string id3v1 = "TAG" + std::string(125, ' ');
  const std::string frames = "\xFF\xFB\x90\x00" + std::string(5000, 'f');
  // MP4: a movie header of 3 MiB after 100 MiB of media data that is never read.
  const std::string moov = BigEndian(3 << 20) + "moov";
  struct Case {
    const char* name;
    std::string head;
    int64_t sparse_size;  // the file's size, beyond what `head` writes
    int64_t bytes;
  };
  const Case cases[] = {
      {"zeros.mp3", "", int64_t{2} << 30, base},
      {"ape.mp3", frames + ape, 0, base + 3 * static_cast<int64_t>(ape.size())},
      {"ape-id3v1.mp3", frames + ape + id3v1, 0, base + 3 * static_cast<int64_t>(ape.size())},
      {"tagged.flac", id3 + flac, 0, base + 3 * static_cast<int64_t>(id3.size() + flac.size())},
      {"movie.m4a", BigEndian(16) + "ftypM4A " + BigEndian(0) + BigEndian(8 + (100 << 20)) + "mdat",
       0, base + 3 * (3 << 20)},
      // A header that claims 256 MiB justifies no more than 32.
      {"crafted.mp3", "ID3\x04\x00\x00\x7f\x7f\x7f\x7f"s, 0, base + 3 * (int64_t{32} << 20)},
  };
  for (const Case& c : cases) {
    const fs::path path = dir / c.name;
    Write(path, c.head);
    if (std::string(c.name) == "movie.m4a") {
      fs::resize_file(path, c.head.size() + (100 << 20));
      std::ofstream(path, std::ios::binary | std::ios::app) << moov << std::string(64, 'm');
    }
    if (c.sparse_size > 0) fs::resize_file(path, c.sparse_size);
    auto fd = OpenRegularFile(path);
    ASSERT_TRUE(fd) << c.name;
    EXPECT_EQ(ExaminationBytes(fd->get()), c.bytes) << c.name;
  }
}

}  // namespace
}  // namespace pellar::utils
