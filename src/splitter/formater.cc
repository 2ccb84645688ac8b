/*
 * Shared hashing for the formats: a whole-file SHA-1, and the SHA-1 of the tag chunks. HashMeta
 * and WriteMeta both go through VisitChunks, so the digest covers exactly the bytes that are
 * written.
 */
#include <array>

#include "splitter/formats.h"
#include "splitter/little_endian.h"

namespace pellar::splitter {

Result<std::string> Formater::HashWhole() {
  hasher_.Reset();
  auto done = source_.StreamToEnd(0, [&](auto bytes) { hasher_.Update(bytes); });
  if (!done) return Fail(done.error());
  return hasher_.Final();
}

Status Formater::VisitChunks(const Source::Sink& sink) {
  std::int64_t before = 0;  // meta bytes ahead of this range: they are not in the audio part
  for (const Range& range : info_.meta_ranges) {
    std::array<std::uint8_t, 8> head;
    // This is the offset inside the audio part. With meta ranges {6, 106} then {900, 1028}, the
    // first gets 6 - 0 = 6 and the second gets 900 - 100 = 800, since the first range's 100 bytes
    // are cut out.
    PutLe32(head.data(), static_cast<std::uint32_t>(range.start - before));
    PutLe32(head.data() + 4, static_cast<std::uint32_t>(range.Size()));
    sink(head);
    if (auto done = source_.Stream(range.start, range.Size(), sink); !done) return done;
    before += range.Size();
  }
  return {};
}

Result<std::string> Formater::HashMeta() {
  hasher_.Reset();
  auto done = VisitChunks([&](auto bytes) { hasher_.Update(bytes); });
  if (!done) return Fail(done.error());
  return hasher_.Final();
}

Status Formater::WriteMeta(std::string& sink) {
  return VisitChunks([&](auto bytes) { sink.append(bytes.begin(), bytes.end()); });
}

Status Common::CalcSHA1() {
  auto full = HashWhole();
  if (!full) return Fail(full.error());
  info_.full_sha1 = std::move(*full);
  return {};
}

}  // namespace pellar::splitter
