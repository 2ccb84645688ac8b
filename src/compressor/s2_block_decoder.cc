#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compressor/crc32c.h"
#include "compressor/s2_block.h"

namespace pellar::compressor {
namespace {

enum Tag : uint8_t { kLiteral = 0, kCopy1 = 1, kCopy2 = 2, kCopy4 = 3 };

Error Corrupt(std::string_view why) {
  return Error("s2: corrupt block: " + std::string(why), ErrorCode::kInvalidArgument);
}

// Little-endian integer of `n` bytes at `p`.
uint32_t Load(const unsigned char* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}

// Reads the varint header; `header` receives its size in bytes.
Result<uint64_t> ReadLength(std::string_view block, size_t& header) {
  uint64_t value = 0;
  for (size_t i = 0; i < block.size() && i < 5; ++i) {
    uint8_t b = static_cast<uint8_t>(block[i]);
    value |= uint64_t{b & 0x7fu} << (7 * i);
    if (b < 0x80) {
      header = i + 1;
      return value;
    }
  }
  return Fail(Corrupt("bad length header"));
}

// Writes the `length` bytes that start `offset` bytes back. With 15 bytes of `room` past
// them, it copies 16 bytes at a time (what it writes too far is overwritten later): a copy
// that repeats a short pattern first widens its distance to a multiple of the pattern at
// least 16 long, so that no 16 bytes it reads overlap those it writes.
inline void CopyBack(char* to, size_t offset, size_t length, size_t room) {
  if (length + 15 <= room) {
    size_t distance = offset;
    if (offset < 16) {
      distance = offset * ((16 + offset - 1) / offset);
      const size_t widen = std::min(distance - offset, length);
      const char* from = to - offset;
      for (size_t i = 0; i < widen; ++i) to[i] = from[i];
      to += widen;
      length -= widen;
    }
    for (size_t i = 0; i < length; i += 16) std::memcpy(to + i, to + i - distance, 16);
    return;
  }
  const char* from = to - offset;
  if (offset >= length) {
    std::memcpy(to, from, length);
    return;
  }
  // The copy overlaps itself, repeating a pattern: each pass copies what is already
  // written, doubling the stretch the next pass can copy.
  while (length > 0) {
    const size_t n = std::min<size_t>(to - from, length);
    std::memcpy(to, from, n);
    to += n;
    length -= n;
  }
}

}  // namespace

Result<size_t> DecodedBlockLength(std::string_view block, size_t limit) {
  size_t header = 0;
  auto length = ReadLength(block, header);
  if (!length) return Fail(length.error());
  if (*length > limit)
    return Fail("s2: block of " + std::to_string(*length) + " bytes is over the limit of " +
                    std::to_string(limit),
                ErrorCode::kInvalidArgument);
  return static_cast<size_t>(*length);
}

namespace {

// How far from the ends the fast loop runs without checking its reads and writes: the
// longest element header and a 16-byte literal behind it on the way in; on the way out a
// copy's 64-byte move, or its 16-byte stores, which may end up to 15 bytes past the copy.
constexpr size_t kInputRoom = 24, kOutputRoom = 80;

// What a copy's tag says: its length, the size of the element, and how its offset is read
// from the four bytes after the tag (masked, with the tag's own high bits for the 1-byte form).
struct CopyTag {
  uint8_t length = 0;
  uint8_t size = 0;
  uint32_t mask = 0;
  uint32_t high = 0;
};
constexpr std::array<CopyTag, 256> MakeCopyTags() {
  std::array<CopyTag, 256> tags{};
  for (uint32_t t = 0; t < 256; ++t) {
    if ((t & 3) == kCopy1) tags[t] = {uint8_t(((t >> 2) & 7) + 4), 2, 0xffu, (t & 0xe0u) << 3};
    if ((t & 3) == kCopy2) tags[t] = {uint8_t((t >> 2) + 1), 3, 0xffffu, 0};
    if ((t & 3) == kCopy4) tags[t] = {uint8_t((t >> 2) + 1), 5, 0xffffffffu, 0};
  }
  return tags;
}
constexpr std::array<CopyTag, 256> kCopyTags = MakeCopyTags();

// Four bytes at `p`, little-endian, in one load.
inline uint32_t Load32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// `n` (a multiple of 16) bytes from `from` to `to`, all read before any is written, in
// registers.
template <size_t n>
inline void Move(char* to, const char* from) {
#if defined(__SSE2__)
  // Named loads, not an array: g++ keeps an array of them on the stack, a store and a load
  // more for each 16 bytes.
  static_assert(n == 16 || n == 64);
  auto load = [&](size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
  };
  auto store = [&](size_t at, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), v);
  };
  if constexpr (n == 16) {
    store(0, load(0));
  } else {
    const __m128i a = load(0), b = load(16), c = load(32), d = load(48);
    store(0, a);
    store(16, b);
    store(32, c);
    store(48, d);
  }
#else
  std::memmove(to, from, n);
#endif
}

// Copies the `length` (1 to 64) bytes that start `offset` bytes back, writing up to 64 bytes
// (what is written too far is overwritten later). A copy that overlaps itself repeats a
// pattern: its distance is doubled until no 16 bytes read overlap those written.
inline void CopyNear(char* to, size_t offset, size_t length) {
  const char* from = to - offset;
  if (offset >= length) {
    // A short copy reads no more than it needs: a wider read from near the end of the output
    // would wait for the stores that just wrote it, though it uses none of their bytes.
    if (length <= 16)
      Move<16>(to, from);
    else
      Move<64>(to, from);
    return;
  }
  char* const stop = to + length;
#if defined(__SSE2__)
  if (offset == 1) {  // a run of one byte
    const __m128i run = _mm_set1_epi8(*from);
    for (; to < stop; to += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(to), run);
    return;
  }
#endif
  while (to - from < 16) {
    Move<16>(to, from);
    to += to - from;  // the pattern is now twice as long, and so is the distance
    if (to >= stop) return;
  }
  const size_t distance = to - from;
  do {
    std::memcpy(to, to - distance, 16);
    to += 16;
  } while (to < stop);
}

// The element decoder's state: the places reached in the block and the output, and the
// last copy's offset, which repeat copies reuse.
struct Decoder {
  const unsigned char* src;
  size_t end;
  char* dst;
  size_t total;
  size_t s;
  size_t d = 0;
  size_t offset = 0;

  // The elements far from both ends (the output's taken as `out_end`), decoded without
  // bounds checks until one needs them; the rest go through Step.
  void Fast(size_t out_end) {
    while (end - s >= kInputRoom && d + kOutputRoom <= out_end) {
      const uint8_t tag = src[s];
      if ((tag & 3) == kLiteral) {
        if (tag >= 16 << 2) return;  // longer than 16 bytes
        const size_t length = (tag >> 2) + 1;
        std::memcpy(dst + d, src + s + 1, 16);
        s += 1 + length;
        d += length;
        continue;
      }
      const CopyTag& copy = kCopyTags[tag];
      const size_t new_offset = (Load32(src + s + 1) & copy.mask) | copy.high;
      // From before the start, or offset 0 (a repeat, or damage): Step reads it.
      if (new_offset - 1 >= d) return;
      offset = new_offset;
      s += copy.size;
      CopyNear(dst + d, offset, copy.length);
      d += copy.length;
    }
  }

  // One element with every check.
  Status Step() {
    auto fail = [&](std::string_view why) { return Fail(Corrupt(why)); };
    const uint8_t tag = src[s];
    size_t length = 0;
    if ((tag & 3) == kLiteral) {
      size_t code = tag >> 2;
      ++s;
      if (code >= 60) {
        int extra = static_cast<int>(code) - 59;  // 1 to 4 length bytes follow
        if (end - s < static_cast<size_t>(extra)) return fail("literal header past the end");
        code = Load(src + s, extra);
        s += extra;
      }
      length = code + 1;
      if (length > end - s) return fail("literal past the end");
      if (length > total - d) return fail("literal past the declared length");
      std::memcpy(dst + d, src + s, length);
      s += length;
      d += length;
      return {};
    }
    size_t new_offset = offset;
    switch (tag & 3) {
      case kCopy1: {
        if (end - s < 2) return fail("copy header past the end");
        const size_t code = (tag >> 2) & 7;
        new_offset = (size_t{tag & 0xe0u} << 3) | src[s + 1];
        s += 2;
        if (new_offset != 0) {
          length = code + 4;
          break;
        }
        new_offset = offset;
        // Offset 0: a repeat of the last offset, its length in up to 3 more bytes.
        switch (code) {
          case 5:
            if (end - s < 1) return fail("repeat past the end");
            length = src[s] + 8;
            s += 1;
            break;
          case 6:
            if (end - s < 2) return fail("repeat past the end");
            length = Load(src + s, 2) + 260;
            s += 2;
            break;
          case 7:
            if (end - s < 3) return fail("repeat past the end");
            length = Load(src + s, 3) + 65540;
            s += 3;
            break;
          default:
            length = code + 4;
        }
        break;
      }
      case kCopy2:
        if (end - s < 3) return fail("copy header past the end");
        length = (tag >> 2) + 1;
        new_offset = Load(src + s + 1, 2);
        s += 3;
        break;
      default:
        if (end - s < 5) return fail("copy header past the end");
        length = (tag >> 2) + 1;
        new_offset = Load(src + s + 1, 4);
        s += 5;
        break;
    }
    offset = new_offset;
    if (offset == 0 || offset > d) return fail("copy from before the start");
    if (length > total - d) return fail("copy past the declared length");
    CopyBack(dst + d, offset, length, total - d);
    d += length;
    return {};
  }
};

// Decodes the elements that follow the length header into the `total` bytes at `dst`,
// and gives their CRC-32C, taken in stretches as they are written, while still in cache.
Status DecodeElements(std::string_view block, size_t header, char* dst, size_t total,
                      uint32_t* crc) {
  Decoder decoder{.src = reinterpret_cast<const unsigned char*>(block.data()),
                  .end = block.size(),
                  .dst = dst,
                  .total = total,
                  .s = header};
  constexpr size_t kStretch = 32 << 10;
  size_t summed = 0;
  uint32_t sum = 0;
  while (decoder.s < decoder.end) {
    decoder.Fast(crc ? std::min(total, summed + kStretch + kOutputRoom) : total);
    if (decoder.s < decoder.end)
      if (Status step = decoder.Step(); !step) return step;
    if (crc && decoder.d - summed >= kStretch) {
      sum = ExtendCrc32c(sum, std::string_view(dst + summed, decoder.d - summed));
      summed = decoder.d;
    }
  }
  if (decoder.d != total) return Fail(Corrupt("shorter than its declared length"));
  if (crc) *crc = ExtendCrc32c(sum, std::string_view(dst + summed, total - summed));
  return {};
}

}  // namespace

Status DecodeBlock(std::string_view block, std::string& out, size_t limit, uint32_t* crc) {
  size_t header = 0;
  auto declared = DecodedBlockLength(block, limit);
  if (!declared) return Fail(declared.error());
  ReadLength(block, header);
  // Written in place: no zero-filling of room the elements overwrite; nothing kept on failure.
  const size_t base = out.size();
  Status decoded;
  out.resize_and_overwrite(base + *declared, [&](char* data, size_t) {
    decoded = DecodeElements(block, header, data + base, *declared, crc);
    return decoded ? base + *declared : base;
  });
  return decoded;
}

}  // namespace pellar::compressor
