// Writing local files: every byte written whatever interrupts the writer, and a replaced file
// whole, the old or the new, whenever the writer is killed.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/utils/local_file.h"
#include "testing/temp_dir.h"

namespace pellar::utils {
namespace {

namespace fs = std::filesystem;

// Shared by every case, so each case compares the count before and after its own write rather than
// resetting it; the handler only adds to an atomic.
std::atomic<int> interruptions{0};
void CountInterruption(int) { interruptions.fetch_add(1, std::memory_order_relaxed); }

// Installs `action` for `signal` while it lives, then puts the old one back.
class SignalAction {
 public:
  // The destructor restores the action that sigaction reported as the previous one, so instances
  // made one after another unwind in reverse order.
  SignalAction(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;  // no SA_RESTART: a blocked write returns early
    // An empty mask adds no other blocked signals while the handler runs.
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_, &action, &old_);
  }
  ~SignalAction() { ::sigaction(signal_, &old_, nullptr); }

 private:
  int signal_;
  struct sigaction old_ {};
};

// Bytes follow i * 7 % 251, so a lost, repeated or shifted run of bytes breaks the comparison with
// the received copy; for example i = 37 gives 259 % 251 = 8.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

TEST(LocalFileWriteTest, EveryByteReachesAPipeWhateverInterruptsTheWriter) {
  SignalAction count(SIGUSR1, CountInterruption);
  // With SIGPIPE ignored, a write to a pipe with no reader fails with EPIPE ("Broken pipe")
  // instead of ending the test process.
  SignalAction no_sigpipe(SIGPIPE, SIG_IGN);
  struct Case {
    const char* name;
    size_t size;
    bool reader_gone;
    std::string error;  // empty: written
  };
  const Case cases[] = {
      {"nothing", 0, false, ""},
      {"less than the pipe holds", 100, false, ""},
      {"many times what the pipe holds", size_t{1} << 20, false, ""},
      {"no reader", size_t{1} << 16, true, "Broken pipe"},
  };
  for (const Case& c : cases) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    FileDescriptor read_end(ends[0]), write_end(ends[1]);
    ::fcntl(write_end.get(), F_SETPIPE_SZ, 4096);  // the writer blocks, and is interrupted, often
    // Closing the only read end before writing makes the writer's first write fail with EPIPE.
    if (c.reader_gone) read_end.Reset();
    std::string received;
    // Reads until end of file, which comes only once write_end is reset below; a negative return
    // is skipped and the loop reads again, and the sleep keeps the pipe full so the writer keeps
    // blocking.
    std::thread reader([&] {
      if (!read_end) return;
      char piece[512];
      ssize_t n;
      while ((n = ::read(read_end.get(), piece, sizeof piece)) != 0) {
        if (n > 0) received.append(piece, static_cast<size_t>(n));
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    });
    std::atomic<bool> done{false};
    // pthread_kill aims SIGUSR1 at this thread, the one inside WriteFully, so the signal
    // interrupts its blocked writes and not some other thread.
    const pthread_t writer = ::pthread_self();
    std::thread signaller([&] {
      while (!done) {
        ::pthread_kill(writer, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    });
    const int interrupted_before = interruptions.load();
    const std::string bytes = Pattern(c.size);
    Status written = WriteFully(write_end.get(), bytes);
    // Order matters: the signaller stops first, then closing write_end gives the reader end of
    // file, and only after the reader joins is `received` complete; without the reset the reader
    // would never return.
    done = true;
    signaller.join();
    write_end.Reset();
    reader.join();
    if (c.error.empty()) {
      ASSERT_TRUE(written) << c.name << ": " << written.error().message();
      EXPECT_TRUE(received == bytes) << c.name << ": " << received.size() << " of " << c.size;
      // Only a write larger than the 4096-byte pipe is expected to block, and so to have been
      // interrupted at least once.
      if (c.size > 4096) {
        EXPECT_GT(interruptions.load(), interrupted_before) << c.name;
      }
    } else {
      ASSERT_FALSE(written) << c.name;
      EXPECT_EQ(written.error().message(), c.error) << c.name;
    }
  }
}

// WriteFullyAt writes at the given offset and leaves the descriptor's own offset where it was.
TEST(LocalFileWriteTest, APositionedWriteLeavesTheFilesOffset) {
  testing::TempDir dir;
  std::ofstream(dir / "digits") << "0123456789";
  FileDescriptor fd(::open((dir / "digits").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd);
  const std::string letters = "abc";
  ASSERT_TRUE(WriteFullyAt(fd.get(), 5, letters));
  ASSERT_TRUE(WriteFullyAt(fd.get(), 12, letters));  // past the end: a hole before it
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 0) << "the file's offset stays";
  auto bytes = ReadRegularFile(dir / "digits", 100);
  ASSERT_TRUE(bytes) << bytes.error().message();
  // "01234" is kept, "abc" fills offsets 5 to 7, "89" is kept, offsets 10 and 11 are the hole read
  // back as zero bytes, and "abc" fills 12 to 14: 15 bytes in all, so the length is given because
  // of the embedded NULs.
  EXPECT_EQ(*bytes, std::string("01234abc89\0\0abc", 15));

  FileDescriptor read_only(::open((dir / "digits").c_str(), O_RDONLY | O_CLOEXEC));
  // Writing through a read-only descriptor fails with EBADF, and the status carries its message.
  Status failed = WriteFullyAt(read_only.get(), 0, letters);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Bad file descriptor");
}

// A child replaces the file in a loop until SIGKILL ends it at some step; the file must then be
// exactly one complete version, with the requested permissions.
TEST(LocalFileWriteTest, AKilledReplacementLeavesTheOldOrTheNewFileWhole) {
  testing::TempDir dir;
  const fs::path path = dir / "state";
  constexpr size_t kSize = size_t{256} << 10;
  std::vector<std::string> contents;
  // 26 versions, each 256 KiB of a single letter, so a torn or mixed file shows up as a wrong size
  // or as a second letter.
  for (char c = 'a'; c <= 'z'; ++c) contents.emplace_back(kSize, c);
  ASSERT_TRUE(ReplaceFile(path, contents[0], 0640));
  // A name that looks like a temporary of another file must survive
  // RemoveReplacementLeftovers(path).
  std::ofstream(dir / "other.tmp-123456") << "not a temporary of state";

  for (int round = 0; round < 12; ++round) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // replaces the file over and over, saying so after each
      ::close(ends[0]);
      // i cycles through 1 to 25, since i % 25 + 1 maps 25 back to 1; contents[0] is written only
      // by the parent's first ReplaceFile.
      for (size_t i = 1;; i = i % (contents.size() - 1) + 1) {
        // On failure _exit ends the child without running the forked copy's exit handlers; its
        // write end then closes, so the parent's read returns 0 and its assertion reports the
        // failure.
        if (!ReplaceFile(path, contents[i], 0640)) ::_exit(1);
        if (::write(ends[1], "r", 1) != 1) ::_exit(1);
      }
    }
    ::close(ends[1]);
    FileDescriptor replaced(ends[0]);
    // A kill after a different number of replacements each round lands at different steps.
    for (int i = 0; i <= round; ++i) {
      char byte;
      // Each byte confirms one finished replacement, so round + 1 replacements have completed
      // before the kill.
      ASSERT_EQ(::read(replaced.get(), &byte, 1), 1) << "the replacing child failed";
    }
    ::kill(child, SIGKILL);
    int status = 0;
    // Reaping the child guarantees it can no longer touch the file before the parent reads it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    auto bytes = ReadRegularFile(path, 2 * kSize);
    ASSERT_TRUE(bytes) << bytes.error().message();
    ASSERT_EQ(bytes->size(), kSize) << "round " << round;
    // The count of bytes equal to the first byte equals kSize only when every byte is the same
    // letter.
    EXPECT_EQ(static_cast<size_t>(std::count(bytes->begin(), bytes->end(), (*bytes)[0])), kSize)
        << "round " << round;
    // 0640 must hold whichever version survived.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }

  // Killed children can leave temporaries behind; after the cleanup only the unrelated file and
  // the state itself may remain.
  RemoveReplacementLeftovers(path);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"other.tmp-123456", "state"}));
}

}  // namespace
}  // namespace pellar::utils
