#pragma once
// Reading local files that may be anything: whatever stands at a path a user picked or a folder
// holds (a FIFO without a writer, a device, a socket, a sparse file of gigabytes, a header
// crafted to be scanned) must neither block a reader nor keep it busy.
//
//   auto fd = utils::OpenRegularFile(path);   // never waits; refuses FIFOs, devices, sockets
//   if (!fd) return Fail(fd.error());
//   utils::ReadBudget budget(utils::ExaminationBytes(fd->get()), utils::kExaminationTime);
//   ... budget.Take(n) before each read of n bytes: fewer once spent or out of time ...
//   ... closed when `fd` goes ...

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "lib/errors/error.h"

namespace pellar::utils {

// An open file descriptor and its owner: closed when the owner goes or is reset. Moves, never
// copies.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  // Takes `fd` (-1: none).
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  // The descriptor, still owned here; -1 when none.
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the descriptor, if any.
  void Reset();
  // Closes the descriptor now, where a failed close matters (a written file); fails with the
  // system's text. The descriptor is gone either way.
  Status Close();

 private:
  int fd_ = -1;
};

// Opens the file at `path` for reading (close-on-exec) without waiting for a writer or a
// device, and keeps it only when it is a regular file: anything else fails with "not a
// regular file", an open that fails with the system's text ("No such file or directory"); the
// caller adds the path. The descriptor returned reads as usual (blocking).
Result<FileDescriptor> OpenRegularFile(const std::filesystem::path& path);

// Fills `out` with the bytes from `offset` of the file open at `fd` (positioned reads: the
// file's offset stays), reading again after an interrupted or short read; fewer bytes only
// where the file ends. A failed read fails with the system's text; the caller adds the path.
Result<size_t> ReadFullyAt(int fd, int64_t offset, std::span<char> out);
inline Result<size_t> ReadFullyAt(int fd, int64_t offset, std::span<uint8_t> out) {
  return ReadFullyAt(fd, offset, {reinterpret_cast<char*>(out.data()), out.size()});
}

// Writes all of `bytes` to the file open at `fd` from its current offset (a file, a pipe),
// writing again after an interrupted or short write. A failed write fails with the system's
// text; the caller adds the path.
Status WriteFully(int fd, std::span<const char> bytes);
inline Status WriteFully(int fd, std::span<const uint8_t> bytes) {
  return WriteFully(fd, std::span(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Writes all of `bytes` at `offset` of the file open at `fd` (positioned writes: the file's
// offset stays), as WriteFully does.
Status WriteFullyAt(int fd, int64_t offset, std::span<const char> bytes);

// Replaces the file at `path` with `bytes` and permissions `mode`: written to a temporary file
// beside it, flushed to disk, renamed over the old file, the folder flushed. Readers, and the
// file a crash or a kill leaves, hold the old or the new content, never a mix. Fails with the
// step that failed and the system's text ("could not rename <temporary>: ..."); the temporary
// file goes with a failure.
Status ReplaceFile(const std::filesystem::path& path, std::string_view bytes, int mode);

// Removes the temporary files that a ReplaceFile of `path` cut short (a kill, a power cut)
// left beside it.
void RemoveReplacementLeftovers(const std::filesystem::path& path);

// The bytes from the current offset of the file open at `fd` (a file, a pipe) to its end, at
// most `max_bytes` of them: more, or a regular file longer than that before it is read, fail
// with "larger than <max_bytes> bytes" (kInvalidArgument), a failed read with the system's text.
Result<std::string> ReadToEnd(int fd, size_t max_bytes);

// The whole regular file at `path`, opened as OpenRegularFile opens it, at most `max_bytes` of
// it; its failures are OpenRegularFile's and ReadToEnd's. The caller adds the path.
Result<std::string> ReadRegularFile(const std::filesystem::path& path, size_t max_bytes);

// How much a reader that only examines a file (its type, tags and length) may read of it: a
// number of bytes, and a time counted on the processor clock of the thread that made the budget
// (the thread that examines the file): a crafted file cannot keep the reader busy, while a file
// read on a machine busy with other work keeps its whole time. Safe from any thread.
//
// The processor clock of a thread is not served by the vDSO: every reading asks the kernel, a
// sixth of a tag read if done for each read. A thread's processor time grows no faster than the
// wall clock, so the budget reads the cheap coarse wall clock and asks the processor clock only
// once as much wall time has passed since its last reading as the budget had left then.
class ReadBudget {
 public:
  ReadBudget(int64_t bytes, std::chrono::nanoseconds time);
  // How many of `wanted` bytes may be read now: all while the budget lasts, then what is left
  // of it, then 0, as also once its time is up.
  size_t Take(size_t wanted);
  // Whether a Take has been cut short.
  bool Exhausted() const { return exhausted_; }
  // Whether the budget's time is up.
  bool OutOfTime() const;

 private:
  std::chrono::nanoseconds Spent() const;

  std::atomic<int64_t> left_;
  clockid_t clock_;
  const std::chrono::nanoseconds deadline_;
  // The coarse wall clock's reading (nanoseconds) before which the time cannot be up.
  mutable std::atomic<int64_t> unchecked_until_;
  mutable std::atomic<bool> out_of_time_{false};
  std::atomic<bool> exhausted_{false};
};

// What every examination may read, whatever the file.
inline constexpr int64_t kExaminationBaseBytes = int64_t{4} << 20;
inline constexpr std::chrono::seconds kExaminationTime{10};

// The bytes an examination of the file open at `fd` may read: kExaminationBaseBytes and the
// metadata its headers declare beside its audio (ID3v2 and APE tags, FLAC metadata blocks, Ogg
// header pages, an MP4 movie header, the chunks of a WAVE or AIFF file), which may hold large
// pictures; at most 32 MiB of it, counted three times, as a reader may read it more than once.
// Reads the few header bytes it needs.
int64_t ExaminationBytes(int fd);

}  // namespace pellar::utils
