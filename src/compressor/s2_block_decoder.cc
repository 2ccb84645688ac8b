#include <algorithm>
#include <cstdint>
#include <cstring>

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

// Decodes the elements that follow the length header into the `total` bytes at `dst`.
Status DecodeElements(std::string_view block, size_t header, char* dst, size_t total) {
  size_t d = 0;  // bytes written so far
  auto* src = reinterpret_cast<const unsigned char*>(block.data());
  const size_t end = block.size();
  size_t s = header;
  size_t offset = 0;  // the last copy's offset, reused by repeat copies

  auto fail = [&](std::string_view why) { return Fail(Corrupt(why)); };

  while (s < end) {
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
      if (length <= 16 && end - s >= 16 && total - d >= 16) {
        std::memcpy(dst + d, src + s, 16);  // a fixed size is faster; the excess is overwritten
      } else {
        std::memcpy(dst + d, src + s, length);
      }
      s += length;
      d += length;
      continue;
    }

    switch (tag & 3) {
      case kCopy1: {
        if (end - s < 2) return fail("copy header past the end");
        const size_t code = (tag >> 2) & 7;
        const size_t new_offset = (size_t{tag & 0xe0u} << 3) | src[s + 1];
        s += 2;
        if (new_offset != 0) {
          offset = new_offset;
          length = code + 4;
          break;
        }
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
        offset = Load(src + s + 1, 2);
        s += 3;
        break;
      case kCopy4:
        if (end - s < 5) return fail("copy header past the end");
        length = (tag >> 2) + 1;
        offset = Load(src + s + 1, 4);
        s += 5;
        break;
    }
    if (offset == 0 || offset > d) return fail("copy from before the start");
    if (length > total - d) return fail("copy past the declared length");
    CopyBack(dst + d, offset, length, total - d);
    d += length;
  }
  if (d != total) return fail("shorter than its declared length");
  return {};
}

}  // namespace

Status DecodeBlock(std::string_view block, std::string& out, size_t limit) {
  size_t header = 0;
  auto declared = DecodedBlockLength(block, limit);
  if (!declared) return Fail(declared.error());
  ReadLength(block, header);
  // Written in place: no zero-filling of room the elements overwrite; nothing kept on failure.
  const size_t base = out.size();
  Status decoded;
  out.resize_and_overwrite(base + *declared, [&](char* data, size_t) {
    decoded = DecodeElements(block, header, data + base, *declared);
    return decoded ? base + *declared : base;
  });
  return decoded;
}

}  // namespace pellar::compressor
