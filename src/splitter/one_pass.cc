#include "splitter/one_pass.h"

#include <algorithm>
#include <array>
#include <memory>
#include <thread>

#include "lib/openssl/sha1.h"
#include "lib/thread/mutex.h"

namespace pellar::splitter {

namespace {

// Large enough that a hand-over costs nothing beside hashing it, small enough that the ring
// stays in cache.
constexpr std::size_t kPieceSize = 256 * 1024;
constexpr std::int64_t kPieces = 4;

struct Piece {
  std::unique_ptr<std::uint8_t[]> bytes =
      std::make_unique_for_overwrite<std::uint8_t[]>(kPieceSize);
  std::size_t size = 0;
  std::int64_t offset = 0;
};

// The pieces between the reader and the two hashers: piece n lives in slot n % kPieces
// until both hashers are done with it.
class Ring {
 public:
  static constexpr int kHashers = 2;

  // The reader: the slot for piece `n`, once no hasher still reads what it held.
  Piece& Slot(std::int64_t n) {
    thread::MutexLock lock(mutex_);
    while (n - std::min(done_[0], done_[1]) >= kPieces) changed_.Wait(mutex_);
    return slots_[n % kPieces];
  }
  // The reader: piece `n` is filled (or, with `last`, there is no piece `n` and none after).
  void Publish(bool last) {
    thread::MutexLock lock(mutex_);
    if (last)
      ended_ = true;
    else
      ++published_;
    changed_.NotifyAll();
  }
  // Hasher `k`: piece `n`, or null when the file ended before it.
  const Piece* Take(int k, std::int64_t n) {
    thread::MutexLock lock(mutex_);
    if (n > 0) done_[k] = n;  // piece n - 1 is hashed
    changed_.NotifyAll();
    while (published_ <= n && !ended_) changed_.Wait(mutex_);
    return published_ > n ? &slots_[n % kPieces] : nullptr;
  }

 private:
  std::array<Piece, kPieces> slots_;
  thread::Mutex mutex_;
  thread::CondVar changed_;
  std::int64_t published_ GUARDED_BY(mutex_) = 0;
  bool ended_ GUARDED_BY(mutex_) = false;
  std::array<std::int64_t, kHashers> done_ GUARDED_BY(mutex_) = {0, 0};
};

// Feeds `digest` the bytes of each piece that lie in `ranges`.
void HashPart(Ring& ring, std::span<const Range> ranges, openssl::Sha1& digest) {
  std::size_t r = 0;
  for (std::int64_t n = 0;; ++n) {
    const Piece* piece = ring.Take(1, n);
    if (!piece) return;
    const std::int64_t end = piece->offset + static_cast<std::int64_t>(piece->size);
    for (; r < ranges.size() && ranges[r].start < end; ++r) {
      const std::int64_t from = std::max(ranges[r].start, piece->offset);
      const std::int64_t to = std::min(ranges[r].end, end);
      if (from < to)
        digest.Update(std::span(piece->bytes.get() + (from - piece->offset), to - from));
      if (ranges[r].end > end) break;  // the range goes on in the next piece
    }
  }
}

void HashWhole(Ring& ring, openssl::Sha1& digest) {
  for (std::int64_t n = 0;; ++n) {
    const Piece* piece = ring.Take(0, n);
    if (!piece) return;
    digest.Update(std::span(piece->bytes.get(), piece->size));
  }
}

}  // namespace

Result<Digests> HashWholeAndPart(Source& source, std::span<const Range> part) {
  Ring ring;
  openssl::Sha1 whole, audio;
  Status read;
  std::int64_t offset = 0;
  {
    std::jthread whole_hasher([&] { HashWhole(ring, whole); });
    std::jthread part_hasher([&] { HashPart(ring, part, audio); });
    for (std::int64_t n = 0;; ++n) {
      Piece& piece = ring.Slot(n);
      auto got = source.ReadSomeAt(offset, {piece.bytes.get(), kPieceSize});
      if (!got || *got == 0) {
        if (!got) read = Fail(got.error());
        ring.Publish(true);
        break;
      }
      piece.offset = offset;
      piece.size = *got;
      offset += static_cast<std::int64_t>(*got);
      ring.Publish(false);
    }
  }  // both hashers have taken every piece
  if (!read) return Fail(read.error());
  for (const Range& range : part)
    if (range.end != kToTheEnd && range.end > offset) return Fail("unexpected end of file");
  return Digests{whole.Final(), audio.Final()};
}

}  // namespace pellar::splitter
