#include "lib/utils/local_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace pellar::utils {
namespace {

// The most a header may justify: a few large pictures, no more.
constexpr int64_t kMaxDeclaredBytes = int64_t{32} << 20;
constexpr int64_t kDeclaredReads = 3;

Error NotRegular() { return Error("not a regular file", ErrorCode::kInvalidArgument); }

// What `call` returns once a signal no longer interrupts it.
template <class Call>
ssize_t Uninterrupted(Call call) {
  ssize_t n;
  while ((n = call()) < 0 && errno == EINTR) {
  }
  return n;
}

// `n` bytes at `offset`; false when the file has fewer.
bool ReadAt(int fd, int64_t offset, uint8_t* out, size_t n) {
  auto got = ReadFullyAt(fd, offset, std::span(out, n));
  return got && *got == n;
}

uint32_t BigEndian32(const uint8_t* b) {
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

bool Is(const uint8_t* bytes, std::string_view text) {
  return std::memcmp(bytes, text.data(), text.size()) == 0;
}

// The ID3v2 tags at the start of the file (one after another, as some taggers leave them):
// their length, which is where the audio or its container begins.
int64_t Id3v2Length(int fd) {
  int64_t offset = 0;
  for (int tags = 0; tags < 8; ++tags) {
    std::array<uint8_t, 10> h;
    if (!ReadAt(fd, offset, h.data(), h.size()) || !Is(h.data(), "ID3") || h[3] == 0xFF) break;
    const int64_t size = int64_t{h[6] & 0x7F} << 21 | int64_t{h[7] & 0x7F} << 14 |
                         int64_t{h[8] & 0x7F} << 7 | (h[9] & 0x7F);
    offset += 10 + size + ((h[5] & 0x10) ? 10 : 0);  // a footer follows when flagged
  }
  return offset;
}

// The metadata blocks of a FLAC stream at `offset`: their lengths with their headers.
int64_t FlacMetadataLength(int fd, int64_t offset) {
  int64_t total = 4;  // "fLaC"
  for (int blocks = 0; blocks < 256; ++blocks) {
    std::array<uint8_t, 4> h;
    if (!ReadAt(fd, offset + total, h.data(), h.size())) break;
    total += 4 + (int64_t{h[1]} << 16 | int64_t{h[2]} << 8 | h[3]);
    if (h[0] & 0x80) break;  // the last block
  }
  return total;
}

// The movie headers ("moov") among the top-level boxes of an MP4 file; the media data between
// them is passed over unread.
int64_t Mp4MovieLength(int fd, int64_t file_size) {
  int64_t total = 0;
  int64_t offset = 0;
  for (int boxes = 0; boxes < 64 && offset < file_size; ++boxes) {
    std::array<uint8_t, 16> h;
    if (!ReadAt(fd, offset, h.data(), 8)) break;
    int64_t size = BigEndian32(h.data());
    if (size == 1) {  // a 64-bit size follows the type
      if (!ReadAt(fd, offset + 8, h.data() + 8, 8)) break;
      size = static_cast<int64_t>(uint64_t{BigEndian32(h.data() + 8)} << 32 |
                                  BigEndian32(h.data() + 12));
    } else if (size == 0) {  // to the end of the file
      size = file_size - offset;
    }
    if (size < 8) break;
    if (Is(h.data() + 4, "moov")) total += size;
    offset += size;
  }
  return total;
}

uint32_t LittleEndian32(const uint8_t* b) {
  return uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
}

// The header pages of an Ogg stream (identification, comments, setup: granule position 0, or
// none on the pages a large comment packet runs across), where a picture sits in the comments.
int64_t OggHeaderLength(int fd, int64_t offset) {
  int64_t total = 0;
  for (int pages = 0; pages < 4096; ++pages) {
    std::array<uint8_t, 27 + 255> h;
    if (!ReadAt(fd, offset + total, h.data(), 27) || !Is(h.data(), "OggS")) break;
    bool zero = true, none = true;
    for (int i = 6; i < 14; ++i) {
      zero = zero && h[i] == 0;
      none = none && h[i] == 0xFF;
    }
    const bool header_page = zero || none;
    const int segments = h[26];
    if (!header_page || !ReadAt(fd, offset + total + 27, h.data() + 27, segments)) break;
    int64_t body = 0;
    for (int i = 0; i < segments; ++i) body += h[27 + i];
    total += 27 + segments + body;
  }
  return total;
}

// The chunks of a RIFF (WAVE) or IFF (AIFF) file but its audio: tags and lists.
int64_t ChunksLength(int fd, int64_t file_size, bool little_endian) {
  int64_t total = 0;
  int64_t offset = 12;
  for (int chunks = 0; chunks < 256 && offset + 8 <= file_size; ++chunks) {
    std::array<uint8_t, 8> h;
    if (!ReadAt(fd, offset, h.data(), h.size())) break;
    const int64_t size = little_endian ? LittleEndian32(h.data() + 4) : BigEndian32(h.data() + 4);
    if (!Is(h.data(), "data") && !Is(h.data(), "SSND")) total += 8 + size;
    offset += 8 + size + (size & 1);  // chunks are padded to an even length
  }
  return total;
}

// An APE tag at the end of the file (before an ID3v1 tag, if any).
int64_t ApeTagLength(int fd, int64_t file_size) {
  for (int64_t end : {file_size, file_size - 128}) {
    std::array<uint8_t, 32> f;
    if (end < 32 || !ReadAt(fd, end - 32, f.data(), f.size())) continue;
    if (Is(f.data(), "APETAGEX")) return 32 + LittleEndian32(f.data() + 12);
  }
  return 0;
}

}  // namespace

void FileDescriptor::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status FileDescriptor::Close() {
  if (::close(std::exchange(fd_, -1)) != 0) return Fail(SystemError("", errno));
  return {};
}

Result<FileDescriptor> OpenRegularFile(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer; a socket cannot be opened at all.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (errno == ENXIO) return Fail(NotRegular());
    return Fail(std::strerror(errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Fail(NotRegular());
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Result<size_t> ReadFullyAt(int fd, int64_t offset, std::span<char> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = Uninterrupted([&] {
      return ::pread(fd, out.data() + done, out.size() - done,
                     static_cast<off_t>(offset + static_cast<int64_t>(done)));
    });
    if (n < 0) return Fail(std::strerror(errno));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

namespace {

// The one loop of every write: `write(bytes, done)` writes from the `done`th byte on.
template <class Write>
Status WriteEach(std::span<const char> bytes, Write write) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = Uninterrupted([&] { return write(bytes.subspan(done), done); });
    if (n < 0) return Fail(SystemError("", errno));
    if (n == 0) return Fail("nothing written");
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

Status WriteFully(int fd, std::span<const char> bytes) {
  return WriteEach(bytes, [&](std::span<const char> rest, size_t) {
    return ::write(fd, rest.data(), rest.size());
  });
}

Status WriteFullyAt(int fd, int64_t offset, std::span<const char> bytes) {
  return WriteEach(bytes, [&](std::span<const char> rest, size_t done) {
    return ::pwrite(fd, rest.data(), rest.size(),
                    static_cast<off_t>(offset + static_cast<int64_t>(done)));
  });
}

namespace {
constexpr std::string_view kReplacementSuffix = ".tmp-XXXXXX";
}

Status ReplaceFile(const std::filesystem::path& path, std::string_view bytes, int mode) {
  std::string temporary = path.string() + std::string(kReplacementSuffix);
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file) return Fail(SystemError("could not create " + temporary, errno));
  const auto fail = [&](std::string_view step, Error error) {
    ::unlink(temporary.c_str());
    return Fail(error.wrap("could not " + std::string(step) + " " + temporary));
  };
  const auto system_fail = [&](std::string_view step) {
    return fail(step, SystemError("", errno));
  };
  if (::fchmod(file.get(), static_cast<mode_t>(mode)) != 0) return system_fail("chmod");
  if (Status written = WriteFully(file.get(), bytes); !written)
    return fail("write", written.error());
  if (::fsync(file.get()) != 0) return system_fail("flush");
  if (::rename(temporary.c_str(), path.c_str()) != 0) return system_fail("rename");
  // The rename itself survives a crash only once the folder is on disk.
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  if (FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir)
    ::fsync(dir.get());
  return {};
}

void RemoveReplacementLeftovers(const std::filesystem::path& path) {
  // mkostemp's names: the file's name, ".tmp-" and six characters.
  const std::string name = path.filename().string();
  const std::string prefix = name + std::string(kReplacementSuffix.substr(0, 5));
  const size_t length = name.size() + kReplacementSuffix.size();
  std::error_code ec;
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string entry_name = entry.path().filename().string();
    if (entry_name.size() == length && entry_name.starts_with(prefix) && entry.is_regular_file(ec))
      std::filesystem::remove(entry.path(), ec);
  }
}

Result<std::string> ReadToEnd(int fd, size_t max_bytes) {
  const auto too_large = [&] {
    return Fail("larger than " + std::to_string(max_bytes) + " bytes", ErrorCode::kInvalidArgument);
  };
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > max_bytes)
    return too_large();
  // Piece by piece up to one byte past the limit: a file that grew since is refused too.
  std::string bytes;
  char piece[64 << 10];
  while (bytes.size() <= max_bytes) {
    const ssize_t n = Uninterrupted([&] { return ::read(fd, piece, sizeof piece); });
    if (n < 0) return Fail(std::strerror(errno));
    if (n == 0) return bytes;
    bytes.append(piece, static_cast<size_t>(n));
  }
  return too_large();
}

Result<std::string> ReadRegularFile(const std::filesystem::path& path, size_t max_bytes) {
  auto fd = OpenRegularFile(path);
  if (!fd) return std::unexpected(fd.error());
  return ReadToEnd(fd->get(), max_bytes);
}

namespace {

// The processor clock of the calling thread, readable from any thread.
clockid_t ThisThreadsClock() {
  clockid_t clock;
  if (::pthread_getcpuclockid(::pthread_self(), &clock) != 0) return CLOCK_MONOTONIC;
  return clock;
}

std::chrono::nanoseconds Reading(clockid_t clock) {
  struct timespec now {};
  ::clock_gettime(clock, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// How far the coarse wall clock may lag behind the time: its resolution, one tick.
std::chrono::nanoseconds CoarseLag() {
  static const std::chrono::nanoseconds lag = [] {
    struct timespec res {};
    if (::clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0) return std::chrono::nanoseconds(0);
    return std::chrono::seconds(res.tv_sec) + std::chrono::nanoseconds(res.tv_nsec);
  }();
  return lag;
}

}  // namespace

ReadBudget::ReadBudget(int64_t bytes, std::chrono::nanoseconds time)
    : left_(bytes),
      clock_(ThisThreadsClock()),
      deadline_(Spent() + time),
      unchecked_until_((Reading(CLOCK_MONOTONIC_COARSE) + time - CoarseLag()).count()) {}

std::chrono::nanoseconds ReadBudget::Spent() const {
  // Once the thread has ended its clock cannot be read: the time stays where it was never
  // spent, and the bytes alone bound the reader.
  return Reading(clock_);
}

bool ReadBudget::OutOfTime() const {
  if (out_of_time_.load(std::memory_order_relaxed)) return true;
  const auto wall = Reading(CLOCK_MONOTONIC_COARSE);
  if (wall.count() < unchecked_until_.load(std::memory_order_relaxed)) return false;
  const auto left = deadline_ - Spent();
  if (left <= std::chrono::nanoseconds(0)) {
    out_of_time_.store(true, std::memory_order_relaxed);
    return true;
  }
  // Any thread's bound is sound, so racing stores need no order.
  unchecked_until_.store((wall + left - CoarseLag()).count(), std::memory_order_relaxed);
  return false;
}

size_t ReadBudget::Take(size_t wanted) {
  if (OutOfTime()) {
    exhausted_ = true;
    return 0;
  }
  int64_t left = left_.load();
  int64_t granted;
  do {
    granted = std::min<int64_t>(left, static_cast<int64_t>(wanted));
  } while (!left_.compare_exchange_weak(left, left - granted));
  if (static_cast<size_t>(granted) < wanted) exhausted_ = true;
  return static_cast<size_t>(granted);
}

int64_t ExaminationBytes(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return kExaminationBaseBytes;
  const int64_t tags = Id3v2Length(fd);
  int64_t declared = tags + ApeTagLength(fd, st.st_size);
  std::array<uint8_t, 12> h;
  if (ReadAt(fd, tags, h.data(), h.size())) {
    if (Is(h.data(), "fLaC")) declared += FlacMetadataLength(fd, tags);
    if (Is(h.data(), "OggS")) declared += OggHeaderLength(fd, tags);
    if (Is(h.data() + 4, "ftyp")) declared += Mp4MovieLength(fd, st.st_size);
    if (Is(h.data(), "RIFF") && Is(h.data() + 8, "WAVE"))
      declared += ChunksLength(fd, st.st_size, true);
    if (Is(h.data(), "FORM") && (Is(h.data() + 8, "AIFF") || Is(h.data() + 8, "AIFC")))
      declared += ChunksLength(fd, st.st_size, false);
  }
  // Three times: a reader may go over them more than once (the tag reader reads an Ogg
  // comment's pages for the tags, for the length and for the picture).
  return kExaminationBaseBytes + kDeclaredReads * std::min(declared, kMaxDeclaredBytes);
}

}  // namespace pellar::utils
