#pragma once
// A TagLib stream over a local file that reads no more than a budget allows: once it is spent,
// reads end as at the end of the file, so a scan for a frame or a block through a huge or
// crafted file stops there. Read-only; the stream owns the descriptor.

#include <taglib/tiostream.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "lib/errors/error.h"
#include "lib/utils/local_file.h"

namespace pellar::taglib {

class BoundedStream : public TagLib::IOStream {
 public:
  // Opens the file at `path` (a regular file only) with the examination budget of its header.
  static Result<std::unique_ptr<BoundedStream>> Open(const std::filesystem::path& path);
  ~BoundedStream() override;
  BoundedStream(const BoundedStream&) = delete;
  BoundedStream& operator=(const BoundedStream&) = delete;

  TagLib::FileName name() const override { return name_.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return static_cast<bool>(fd_); }
  void seek(long offset, Position p = Beginning) override;
  long tell() const override { return position_; }
  long length() override { return size_; }
  void truncate(long) override {}

  // Up to out.size() bytes from `offset` straight into `out`, within the budget; fewer only at
  // the end of the file, on a failure or once the budget is spent. The position stays: a reader
  // of a few samples of the file needs no block of TagLib's, zeroed and copied again.
  std::size_t ReadAt(std::int64_t offset, std::span<char> out);

  // Whether a read was cut short by the budget.
  bool Exhausted() const { return budget_.Exhausted(); }

 private:
  BoundedStream(std::string name, utils::FileDescriptor fd, long size);
  std::size_t ReadGranted(std::int64_t offset, char* out, std::size_t wanted);
  std::string name_;
  utils::FileDescriptor fd_;
  long size_;
  long position_ = 0;
  utils::ReadBudget budget_;
};

}  // namespace pellar::taglib
