/*
 * Serves TagLib's reads from a file descriptor and charges every byte to a ReadBudget sized for
 * the file, so reads come back short once the budget runs out. readBlock and ReadAt both clip a
 * request to what is left of the file and take that amount from the budget before reading through
 * ReadGranted. readBlock moves the position and ReadAt does not; seek only records a position,
 * clamped at zero.
 */
#include "lib/taglib/bounded_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pellar::taglib {

Result<std::unique_ptr<BoundedStream>> BoundedStream::Open(const std::filesystem::path& path) {
  auto fd = utils::OpenRegularFile(path);
  if (!fd) return Fail(fd.error());
  struct stat st;
  // A failed fstat is treated as an empty file, so every read asks for zero bytes.
  if (::fstat(fd->get(), &st) != 0) st.st_size = 0;
  return std::unique_ptr<BoundedStream>(
      new BoundedStream(path.string(), std::move(*fd), static_cast<long>(st.st_size)));
}

BoundedStream::BoundedStream(std::string name, utils::FileDescriptor fd, long size)
    : name_(std::move(name)),
      fd_(std::move(fd)),
      size_(size),
      budget_(utils::ExaminationBytes(fd_.get()), utils::kExaminationTime) {}

BoundedStream::~BoundedStream() = default;

// Up to `wanted` bytes from `offset` into `out`, the budget already taken for them.
std::size_t BoundedStream::ReadGranted(std::int64_t offset, char* out, std::size_t wanted) {
  // A failed read counts as zero bytes, and the budget already taken for it is not given back.
  return utils::ReadFullyAt(fd_.get(), offset, std::span(out, wanted)).value_or(0);
}

std::size_t BoundedStream::ReadAt(std::int64_t offset, std::span<char> out) {
  // An offset at or past the end leaves zero, so zero bytes are asked of the budget.
  const std::int64_t left = std::max<std::int64_t>(0, size_ - offset);
  const size_t wanted = budget_.Take(std::min<size_t>(out.size(), static_cast<size_t>(left)));
  return ReadGranted(offset, out.data(), wanted);
}

TagLib::ByteVector BoundedStream::readBlock(unsigned long length) {
  const long left = std::max(0L, size_ - position_);
  // Taken before the block is made: a tag that claims gigabytes gets no block of that size.
  const size_t wanted = budget_.Take(std::min<size_t>(length, static_cast<size_t>(left)));
  // The block is zero-filled to the granted size and then cut down to what was read.
  TagLib::ByteVector block(static_cast<unsigned int>(wanted), 0);
  const size_t done = ReadGranted(position_, block.data(), wanted);
  block.resize(static_cast<unsigned int>(done));
  position_ += static_cast<long>(done);
  return block;
}

void BoundedStream::seek(long offset, Position p) {
  const long base = p == Beginning ? 0 : p == Current ? position_ : size_;
  // A negative result is clamped at zero; a position past the end is kept, and readBlock then asks
  // for zero bytes.
  position_ = std::max(0L, base + offset);
}

}  // namespace pellar::taglib
