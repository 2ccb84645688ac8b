/*
 * Keeps one cached file and its stored-range record in step. Writes go to the pre-sized file and
 * then extend the record, clipped to the item's size. Reads consult the record first and only then
 * the file, failing with "no data" for bytes not yet stored. The read handle opens lazily and is
 * shared, so Close can drop it while reads in flight finish on their own copy.
 */
#include "cache/item.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "cache/errors.h"
#include "cache/item_name.h"
#include "lib/log/log.h"
#include "lib/openssl/sha1.h"

namespace pellar::cache {

Item::Item(std::filesystem::path root, ItemMeta meta)
    : root_(std::move(root)),
      id_(std::move(meta.id)),
      size_(meta.size),
      name_(std::move(meta.name)),
      ranges_(std::move(meta.ranges)) {}

ItemMeta Item::Meta() const {
  thread::MutexLock lock(mu_);
  return ItemMeta{id_, size_, name_, ranges_};
}

Ranges Item::StoredRanges() const {
  thread::MutexLock lock(mu_);
  return ranges_.value_or(Ranges{});
}

std::filesystem::path Item::Path() const { return root_ / name_; }

Result<std::filesystem::path> Item::FilePath() const { return ItemFilePath(root_, name_); }

bool Item::IsFileExists() const {
  struct stat st {};
  return ::stat(Path().c_str(), &st) == 0;
}

int64_t Item::Size() const {
  struct stat st {};
  // lstat, so a symbolic link reports its own length; a missing path or a path through a
  // non-directory gives 0 silently, and other errors are logged.
  if (::lstat(Path().c_str(), &st) == 0) return st.st_size;
  if (errno != ENOENT && errno != ENOTDIR) {
    log::Warn(std::string("could not get cache file stat: ") + std::strerror(errno));
  }
  return 0;
}

bool Item::IsWhole(std::string_view sha1) const {
  struct stat st {};
  // The cheap checks come first: a non-zero size, a regular file of exactly that length and a
  // complete range record; only then is the whole file hashed.
  if (size_ == 0 || ::stat(Path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) != size_ || PercentageOfCaching() != 100)
    return false;
  if (sha1.empty()) return true;
  std::ifstream in(Path(), std::ios::binary);
  openssl::Sha1 digest;
  std::vector<char> buffer(1 << 20);
  // The last read fills the buffer only partly and sets failbit, but gcount still counts its
  // bytes, so they are hashed before the loop ends.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    digest.Update(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
  }
  if (in.bad()) return false;
  const std::string got = openssl::Hex(digest.Final());
  return got.size() == sha1.size() &&
         std::equal(got.begin(), got.end(), sha1.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

std::chrono::system_clock::time_point Item::LastAccess() const {
  struct stat st {};
  if (::stat(Path().c_str(), &st) != 0) return {};
  auto since_epoch =
      std::chrono::seconds(st.st_atim.tv_sec) + std::chrono::nanoseconds(st.st_atim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

Status Item::OpenFile() {
  thread::MutexLock lock(mu_);
  // The lock is held across creation and opening, so concurrent first callers create and open the
  // file only once.
  if (reader_) return {};
  auto path = FilePath();
  if (!path) return std::unexpected(path.error());
  if (!IsFileExists()) {
    if (auto made = CreateSizedFile(*path, size_); !made) return made;
    // A file made anew holds none of the bytes the record lists (it was removed outside).
    if (ranges_) ranges_->members.clear();
  }
  auto reader = ReadOnlyFile::Open(*path);
  if (!reader) return std::unexpected(reader.error());
  reader_ = std::move(*reader);
  return {};
}

std::optional<int64_t> Item::StoredEndLocked(int64_t off) const {
  if (!ranges_) return std::nullopt;
  for (const Range& r : ranges_->members) {
    // The early break expects members ordered by start; off lies in a range only when start <= off
    // < end, so the range {0, 100} holds 99 but not 100.
    if (r.start > off) break;
    if (off < r.end) return r.end;
  }
  return std::nullopt;
}

Result<size_t> Item::ReadAt(std::span<char> buf, int64_t off) {
  std::shared_ptr<ReadOnlyFile> reader;
  std::optional<int64_t> stored_end;
  {
    thread::MutexLock lock(mu_);
    stored_end = StoredEndLocked(off);
    if (!stored_end) return std::unexpected(NoData());
    // The handle is copied under the lock and used outside it, so a concurrent Close only drops
    // the item's reference.
    reader = reader_;
  }
  if (!reader) {
    if (auto opened = OpenFile(); !opened) return std::unexpected(opened.error());
    // Again: opening may have found the file gone and dropped the ranges.
    thread::MutexLock lock(mu_);
    reader = reader_;
    stored_end = StoredEndLocked(off);
    if (!reader || !stored_end) return std::unexpected(NoData());
  }
  // Example: with the stored range {0, 100}, off 40 and a 1000-byte buffer, at most 60 bytes are
  // read.
  size_t want = std::min(buf.size(), static_cast<size_t>(*stored_end - off));
  auto n = reader->ReadAt(buf.first(want), off);
  if (n && *n == 0 && want > 0) return std::unexpected(NoData());  // the file is shorter
  return n;
}

Result<size_t> Item::WriteAt(std::span<const char> buf, int64_t off) {
  if (off < 0) return Fail("negative cache item offset", ErrorCode::kInvalidArgument);
  if (auto opened = OpenFile(); !opened) return std::unexpected(opened.error());
  auto n = WriteFileAt(*FilePath(), buf, off);
  if (!n) return n;
  // Recorded only after the write succeeded, so a failed write never marks bytes as stored.
  Record(off, *n);
  return n;
}

Result<size_t> Item::Write(std::span<const char> buf) {
  int64_t off;
  {
    thread::MutexLock lock(mu_);
    off = offset_;
  }
  auto n = WriteAt(buf, off);
  if (n) {
    thread::MutexLock lock(mu_);
    offset_ = off + static_cast<int64_t>(*n);
  }
  return n;
}

int64_t Item::Seek(int64_t off) {
  thread::MutexLock lock(mu_);
  offset_ = off;
  return off;
}

void Item::Close() {
  thread::MutexLock lock(mu_);
  reader_.reset();
}

void Item::Record(int64_t off, size_t n) {
  // Bytes at or past the item's size are not part of it.
  if (static_cast<uint64_t>(off) >= size_) return;
  // Example: size 100, off 90 and n 20 give end 90 + min(20, 10) = 100, recording {90, 100}.
  uint64_t end = static_cast<uint64_t>(off) + std::min<uint64_t>(n, size_ - off);
  thread::MutexLock lock(mu_);
  if (!ranges_) ranges_.emplace();
  ranges_->Append({off, static_cast<int64_t>(end)});
}

uint8_t Item::PercentageOfCaching() const {
  if (size_ == 0 || !IsFileExists()) return 0;
  thread::MutexLock lock(mu_);
  uint64_t stored = ranges_ ? ranges_->TotalSize() : 0;
  // Floor division: 199 stored bytes of 200 give 99, and the min keeps the result at or below 100.
  return static_cast<uint8_t>(std::min<uint64_t>(stored * 100 / size_, 100));
}

Range Item::GetExistsRange(Range q) const {
  thread::MutexLock lock(mu_);
  return ranges_ ? ranges_->GetExists(q) : Range{};
}

}  // namespace pellar::cache
