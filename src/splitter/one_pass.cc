#include "splitter/one_pass.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

#include "lib/openssl/sha1.h"
#include "splitter/sha1_pair.h"

namespace pellar::splitter {

namespace {

// What a reader learnt of the file's size: it holds `read_to` bytes at least and, once a read
// at `ended_at` found nothing, no more than that.
struct Reach {
  std::int64_t read_to = 0;
  std::optional<std::int64_t> ended_at;
};

// Feeds `digest` the bytes of the file from `start` up to `end` (or to its end, with
// kToTheEnd), a piece at a time.
Result<Reach> HashRange(Source& source, std::int64_t start, std::int64_t end, std::uint8_t* piece,
                        openssl::Sha1& digest) {
  Reach reach;
  while (start < end) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(end - start, kPieceSize));
    auto got = source.ReadSomeAt(start, {piece, want});
    if (!got) return Fail(got.error());
    if (*got == 0) {
      reach.ended_at = start;
      break;
    }
    digest.Update(std::span(piece, *got));
    start += static_cast<std::int64_t>(*got);
    reach.read_to = start;
  }
  return reach;
}

// Feeds `digest` the bytes of `ranges`, in order, until the file ends.
Result<Reach> HashRanges(Source& source, std::span<const Range> ranges, openssl::Sha1& digest) {
  std::uint8_t* const piece = ThreadPiece().data();
  Reach reach;
  for (const Range& range : ranges) {
    auto hashed = HashRange(source, range.start, range.end, piece, digest);
    if (!hashed) return hashed;
    reach.read_to = std::max(reach.read_to, hashed->read_to);
    reach.ended_at = hashed->ended_at;
    if (reach.ended_at) break;
  }
  return reach;
}

// The file is read a piece at a time, each piece fed to the whole-file digest beside the
// part's bytes in it. A piece may hold the ends of several ranges (the few bytes at the start
// of the file that the part keeps, then where the audio begins): the last of them is the one
// paired with the whole piece, the others go alone.
Result<Digests> HashPaired(Source& source, std::span<const Range> part) {
  const std::span<std::uint8_t> piece = ThreadPiece();
  Sha1Pair digests;
  std::int64_t offset = 0;
  std::size_t r = 0;
  for (;;) {
    auto got = source.ReadSomeAt(offset, piece);
    if (!got) return Fail(got.error());
    if (*got == 0) break;
    const std::int64_t end = offset + static_cast<std::int64_t>(*got);
    std::span<const std::uint8_t> in_part;
    for (; r < part.size() && part[r].start < end; ++r) {
      const std::int64_t from = std::max(part[r].start, offset);
      const std::int64_t to = std::min(part[r].end, end);
      if (from < to) {
        digests.Update({}, in_part);
        in_part = piece.subspan(static_cast<std::size_t>(from - offset),
                                static_cast<std::size_t>(to - from));
      }
      if (part[r].end > end) break;  // the range goes on in the next piece
    }
    digests.Update(piece.first(*got), in_part);
    offset = end;
  }
  for (const Range& range : part)
    if (range.end != kToTheEnd && range.end > offset) return Fail("unexpected end of file");
  auto [whole, audio] = digests.Final();
  return Digests{std::move(whole), std::move(audio)};
}

Result<Digests> HashThreads(Source& source, std::span<const Range> part) {
  openssl::Sha1 whole, audio;
  Result<Reach> part_reach = Reach{};
  Result<Reach> whole_reach = Reach{};
  {
    // Each digest reads its own bytes: handing a piece one core read to another core to hash
    // cost more than reading it again from the page cache, which the first read fills.
    std::jthread part_hasher([&] { part_reach = HashRanges(source, part, audio); });
    const Range everything[] = {{0, kToTheEnd}};
    whole_reach = HashRanges(source, everything, whole);
  }
  if (!whole_reach) return Fail(whole_reach.error());
  if (!part_reach) return Fail(part_reach.error());
  const std::int64_t size = whole_reach->read_to;
  for (const Range& range : part)
    if (range.end != kToTheEnd && range.end > size) return Fail("unexpected end of file");
  // Both digests are of one file only when both readers found it ending at the same place.
  if (part_reach->read_to > size || (part_reach->ended_at && *part_reach->ended_at < size))
    return Fail("the file changed while it was read");
  return Digests{whole.Final(), audio.Final()};
}

}  // namespace

Hashing FastestHashing() { return Sha1Pair::Supported() ? Hashing::kPaired : Hashing::kThreads; }

Result<Digests> HashWholeAndPart(Source& source, std::span<const Range> part, Hashing how) {
  return how == Hashing::kPaired ? HashPaired(source, part) : HashThreads(source, part);
}

}  // namespace pellar::splitter
