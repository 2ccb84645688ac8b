#include "compressor/crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace pellar::compressor {
namespace {

constexpr uint32_t kPolynomial = 0x82f63b78u;  // reflected Castagnoli polynomial

// Slicing-by-8 tables for the portable path.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (kPolynomial & (0u - (crc & 1u)));
    t[0][i] = crc;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (size_t s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xff];
  return t;
}
constexpr auto kTables = MakeTables();

uint32_t Portable(uint32_t crc, const unsigned char* p, size_t n) {
  while (n >= 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= crc;
    crc = kTables[7][lo & 0xff] ^ kTables[6][(lo >> 8) & 0xff] ^ kTables[5][(lo >> 16) & 0xff] ^
          kTables[4][lo >> 24] ^ kTables[3][hi & 0xff] ^ kTables[2][(hi >> 8) & 0xff] ^
          kTables[1][(hi >> 16) & 0xff] ^ kTables[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xff];
  return crc;
}

#if defined(__x86_64__)
// The instruction's latency is three times its throughput: three independent streams over
// three adjacent stretches keep it busy, and the stretches' CRCs are joined by shifting one
// over the length of the next (a table lookup per byte of the CRC).
constexpr size_t kLong = 8192, kShort = 256;

// The operator that runs a raw CRC over `n` zero bytes, as four tables of a byte each: it is
// linear, so each table entry is the sum of the operator's values on the entry's bits.
struct Shift {
  std::array<std::array<uint32_t, 256>, 4> table;
  // `n` a multiple of 8.
  __attribute__((target("sse4.2"))) explicit Shift(size_t n) {
    std::array<uint32_t, 32> bit{};
    for (int b = 0; b < 32; ++b) {
      uint64_t crc = 1u << b;
      for (size_t i = 0; i < n; i += 8) crc = _mm_crc32_u64(crc, 0);
      bit[b] = static_cast<uint32_t>(crc);
    }
    for (int t = 0; t < 4; ++t)
      for (uint32_t v = 0; v < 256; ++v) {
        uint32_t sum = 0;
        for (int b = 0; b < 8; ++b)
          if (v & (1u << b)) sum ^= bit[8 * t + b];
        table[t][v] = sum;
      }
  }
  uint32_t operator()(uint32_t crc) const {
    return table[0][crc & 0xff] ^ table[1][(crc >> 8) & 0xff] ^ table[2][(crc >> 16) & 0xff] ^
           table[3][crc >> 24];
  }
};

__attribute__((target("sse4.2"))) uint64_t Load64(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// Three stretches of `stretch` bytes each from `p`, joined into `crc`.
__attribute__((target("sse4.2"))) uint64_t ThreeWay(uint64_t crc, const unsigned char* p,
                                                    size_t stretch, const Shift& shift) {
  uint64_t b = 0, c = 0;
  for (const unsigned char* end = p + stretch; p < end; p += 8) {
    crc = _mm_crc32_u64(crc, Load64(p));
    b = _mm_crc32_u64(b, Load64(p + stretch));
    c = _mm_crc32_u64(c, Load64(p + 2 * stretch));
  }
  crc = shift(static_cast<uint32_t>(crc)) ^ b;
  return shift(static_cast<uint32_t>(crc)) ^ c;
}

__attribute__((target("sse4.2"))) uint32_t Hardware(uint32_t crc, const unsigned char* p,
                                                    size_t n) {
  static const Shift long_shift(kLong), short_shift(kShort);
  uint64_t c = crc;
  for (; n >= 3 * kLong; p += 3 * kLong, n -= 3 * kLong) c = ThreeWay(c, p, kLong, long_shift);
  for (; n >= 3 * kShort; p += 3 * kShort, n -= 3 * kShort) c = ThreeWay(c, p, kShort, short_shift);
  for (; n >= 8; p += 8, n -= 8) c = _mm_crc32_u64(c, Load64(p));
  crc = static_cast<uint32_t>(c);
  while (n--) crc = _mm_crc32_u8(crc, *p++);
  return crc;
}
const bool kHasHardware = __builtin_cpu_supports("sse4.2");
#endif

}  // namespace

uint32_t ExtendCrc32c(uint32_t crc, std::string_view rest) {
  auto* p = reinterpret_cast<const unsigned char*>(rest.data());
#if defined(__x86_64__)
  if (kHasHardware) return ~Hardware(~crc, p, rest.size());
#endif
  return ~Portable(~crc, p, rest.size());
}

uint32_t Crc32c(std::string_view data) { return ExtendCrc32c(0, data); }

}  // namespace pellar::compressor
