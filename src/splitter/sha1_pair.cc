#include "splitter/sha1_pair.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "lib/log/log.h"

namespace pellar::splitter {

namespace {

constexpr std::array<std::uint32_t, 5> kInitialState = {0x67452301, 0xefcdab89, 0x98badcfe,
                                                        0x10325476, 0xc3d2e1f0};

#if defined(__x86_64__)
#define PELLAR_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

// Four rounds; `kind` is the rounds' function (constant once the caller's loop is unrolled).
PELLAR_SHA_TARGET inline __m128i FourRounds(__m128i abcd, __m128i e, int kind) {
  switch (kind) {
    case 0:
      return _mm_sha1rnds4_epu32(abcd, e, 0);
    case 1:
      return _mm_sha1rnds4_epu32(abcd, e, 1);
    case 2:
      return _mm_sha1rnds4_epu32(abcd, e, 2);
    default:
      return _mm_sha1rnds4_epu32(abcd, e, 3);
  }
}

// Hashes `count` 64-byte blocks from each of `blocks[0..kLanes)` into the lanes, the lanes'
// rounds interleaved. The state stays in registers as A, B, C, D in one (A highest) and E in
// the highest word of another.
template <int kLanes>
PELLAR_SHA_TARGET void Compress(Sha1Pair::Lane* const* lanes, const std::uint8_t* const* blocks,
                                std::size_t count) {
  if (count == 0) return;
  const __m128i byte_order = _mm_set_epi64x(0x0001020304050607, 0x08090a0b0c0d0e0f);
  __m128i abcd[kLanes], e[kLanes];
  for (int k = 0; k < kLanes; ++k) {
    abcd[k] = _mm_shuffle_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[k]->state.data())), 0x1b);
    e[k] = _mm_set_epi32(static_cast<int>(lanes[k]->state[4]), 0, 0, 0);
  }
  for (std::size_t b = 0; b < count; ++b) {
    __m128i abcd_before[kLanes], e_before[kLanes], previous[kLanes], words[kLanes][4];
    for (int k = 0; k < kLanes; ++k) {
      abcd_before[k] = abcd[k];
      e_before[k] = e[k];
    }
    // Twenty groups of four rounds; group g's message words come from the block (g < 4) or
    // from the four groups before it.
#pragma GCC unroll 20
    for (int g = 0; g < 20; ++g) {
      for (int k = 0; k < kLanes; ++k) {
        __m128i w;
        if (g < 4) {
          w = _mm_shuffle_epi8(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[k] + 64 * b + 16 * g)),
              byte_order);
        } else {
          w = _mm_sha1msg1_epu32(words[k][g & 3], words[k][(g + 1) & 3]);
          w = _mm_sha1msg2_epu32(_mm_xor_si128(w, words[k][(g + 2) & 3]), words[k][(g + 3) & 3]);
        }
        words[k][g & 3] = w;
        const __m128i group_e =
            g == 0 ? _mm_add_epi32(e[k], w) : _mm_sha1nexte_epu32(previous[k], w);
        previous[k] = abcd[k];
        abcd[k] = FourRounds(abcd[k], group_e, g / 5);
      }
    }
    for (int k = 0; k < kLanes; ++k) {
      e[k] = _mm_sha1nexte_epu32(previous[k], e_before[k]);
      abcd[k] = _mm_add_epi32(abcd[k], abcd_before[k]);
    }
  }
  for (int k = 0; k < kLanes; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[k]->state.data()),
                     _mm_shuffle_epi32(abcd[k], 0x1b));
    lanes[k]->state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e[k], 3));
  }
}

#undef PELLAR_SHA_TARGET

bool HasShaInstructions() {
  return __builtin_cpu_supports("sha") && __builtin_cpu_supports("ssse3") &&
         __builtin_cpu_supports("sse4.1");
}
#else
template <int kLanes>
void Compress(Sha1Pair::Lane* const*, const std::uint8_t* const*, std::size_t) {}
bool HasShaInstructions() { return false; }
#endif

void CompressOne(Sha1Pair::Lane& lane, const std::uint8_t* blocks, std::size_t count) {
  Sha1Pair::Lane* lanes[] = {&lane};
  Compress<1>(lanes, &blocks, count);
}

// Tops up the lane's pending block from `bytes` and hashes it once full: what is left of
// `bytes` then starts on a block boundary (or is empty, with the block still pending).
std::span<const std::uint8_t> TopUp(Sha1Pair::Lane& lane, std::span<const std::uint8_t> bytes) {
  if (lane.pending_size == 0 || bytes.empty()) return bytes;
  const std::size_t take = std::min(lane.pending.size() - lane.pending_size, bytes.size());
  std::memcpy(lane.pending.data() + lane.pending_size, bytes.data(), take);
  lane.pending_size += take;
  if (lane.pending_size == lane.pending.size()) {
    CompressOne(lane, lane.pending.data(), 1);
    lane.pending_size = 0;
  }
  return bytes.subspan(take);
}

// Keeps the bytes after the last whole block as the lane's pending block.
void KeepTail(Sha1Pair::Lane& lane, std::span<const std::uint8_t> bytes) {
  const std::size_t whole = bytes.size() / 64 * 64;
  if (whole == bytes.size()) return;
  std::memcpy(lane.pending.data() + lane.pending_size, bytes.data() + whole, bytes.size() - whole);
  lane.pending_size += bytes.size() - whole;
}

}  // namespace

bool Sha1Pair::Supported() {
  static const bool supported = HasShaInstructions();
  return supported;
}

Sha1Pair::Sha1Pair() {
  if (!Supported()) log::Fatal("SHA-1 pairs need the processor's SHA instructions");
  Reset();
}

void Sha1Pair::Reset() {
  for (Lane& lane : lanes_)
    lane = {.state = kInitialState, .pending = {}, .pending_size = 0, .length = 0};
}

void Sha1Pair::Update(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  lanes_[0].length += first.size();
  lanes_[1].length += second.size();
  first = TopUp(lanes_[0], first);
  second = TopUp(lanes_[1], second);
  const std::size_t first_blocks = first.size() / 64, second_blocks = second.size() / 64;
  const std::size_t both = std::min(first_blocks, second_blocks);
  Lane* lanes[] = {&lanes_[0], &lanes_[1]};
  const std::uint8_t* blocks[] = {first.data(), second.data()};
  Compress<2>(lanes, blocks, both);
  CompressOne(lanes_[0], first.data() + 64 * both, first_blocks - both);
  CompressOne(lanes_[1], second.data() + 64 * both, second_blocks - both);
  KeepTail(lanes_[0], first);
  KeepTail(lanes_[1], second);
}

std::array<std::string, 2> Sha1Pair::Final() {
  std::array<std::string, 2> digests;
  for (int k = 0; k < 2; ++k) {
    Lane& lane = lanes_[k];
    // A one bit, zeros up to 8 bytes short of a block's end, and the length in bits.
    std::array<std::uint8_t, 128> padding{};
    std::memcpy(padding.data(), lane.pending.data(), lane.pending_size);
    padding[lane.pending_size] = 0x80;
    const std::size_t blocks = lane.pending_size < 56 ? 1 : 2;
    const std::uint64_t bits = lane.length * 8;
    for (int i = 0; i < 8; ++i)
      padding[64 * blocks - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    CompressOne(lane, padding.data(), blocks);
    digests[k].resize(20);
    for (int i = 0; i < 20; ++i)
      digests[k][i] = static_cast<char>(lane.state[i / 4] >> (24 - 8 * (i % 4)));
  }
  Reset();
  return digests;
}

}  // namespace pellar::splitter
