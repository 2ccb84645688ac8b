/*
 * Read access to one opened regular file. Open records its size and hints sequential reading,
 * ReadSomeAt and ReadAt read at absolute offsets, and Stream and StreamToEnd push bytes through a
 * reused per-thread buffer to a sink.
 */
#include "splitter/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "lib/utils/local_file.h"

namespace pellar::splitter {

namespace {

Error UnexpectedEnd() { return Error("unexpected end of file"); }

}  // namespace

std::span<std::uint8_t> ThreadPiece() {
  // Each thread gets its own kPieceSize buffer, made on first use and not zeroed, so the two
  // hashing threads never share one. The bytes a sink receives are overwritten by that thread's
  // next read.
  thread_local const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kPieceSize);
  return {piece.get(), kPieceSize};
}

Result<std::unique_ptr<Source>> Source::Open(const std::filesystem::path& path) {
  auto opened = utils::OpenRegularFile(path);
  if (!opened) return std::unexpected(opened.error().wrap("open " + path.string()));
  struct stat st;
  if (::fstat(opened->get(), &st) != 0) return Fail(SystemError("stat " + path.string(), errno));
  ::posix_fadvise(opened->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // size_ is the size at open; CurrentSize asks again, so the two can differ if the file changes
  // later.
  return std::unique_ptr<Source>(new Source(std::move(*opened), st.st_size));
}

Source::Source(utils::FileDescriptor fd, std::int64_t size) : fd_(std::move(fd)), size_(size) {}

Source::~Source() = default;

Status Source::Close() {
  if (!fd_) return Fail("invalid argument", ErrorCode::kInvalidArgument);
  fd_.Reset();
  return {};
}

Result<std::int64_t> Source::CurrentSize() const {
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) return Fail(SystemError("stat", errno));
  return st.st_size;
}

Result<std::size_t> Source::ReadSomeAt(std::int64_t offset, std::span<std::uint8_t> out) {
  if (offset < 0) return Fail("negative file offset", ErrorCode::kInvalidArgument);
  auto done = utils::ReadFullyAt(fd_.get(), offset, out);
  if (!done) return std::unexpected(done.error().wrap("read"));
  return done;
}

Status Source::ReadAt(std::int64_t offset, std::span<std::uint8_t> out) {
  auto n = ReadSomeAt(offset, out);
  if (!n) return Fail(n.error());
  // A count below out.size() is reported as unexpected end of file; this is what separates ReadAt
  // from ReadSomeAt.
  if (*n < out.size()) return Fail(UnexpectedEnd());
  return {};
}

Status Source::Stream(std::int64_t offset, std::int64_t length, const Sink& sink) {
  const std::span<std::uint8_t> piece = ThreadPiece();
  while (length > 0) {
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(length, kPieceSize));
    auto n = ReadSomeAt(offset, piece.first(want));
    if (!n) return Fail(n.error());
    // Unlike StreamToEnd, reaching the end before length bytes is a failure, and bytes already
    // passed to the sink stay there.
    if (*n == 0) return Fail(UnexpectedEnd());
    sink(piece.first(*n));
    offset += *n;
    length -= *n;
  }
  return {};
}

Status Source::StreamToEnd(std::int64_t offset, const Sink& sink) {
  const std::span<std::uint8_t> piece = ThreadPiece();
  for (;;) {
    auto n = ReadSomeAt(offset, piece);
    if (!n) return Fail(n.error());
    if (*n == 0) return {};
    sink(piece.first(*n));
    offset += *n;
  }
}

}  // namespace pellar::splitter
