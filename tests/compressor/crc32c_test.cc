/*
 * Checks Crc32c three ways: against four fixed vectors, against a bit-at-a-time CRC over every
 * prefix of a 100-byte buffer, and against the same bitwise CRC over long inputs. The long inputs
 * have lengths around multiples of 768 and 24576 and start at offsets 0, 1 and 5.
 */
#include "compressor/crc32c.h"

#include <gtest/gtest.h>

#include <string>

namespace pellar::compressor {
namespace {

TEST(Crc32cTest, KnownValues) {
  struct Case {
    std::string data;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000u},
      {"123456789", 0xe3069283u},
      {std::string(32, '\0'), 0x8a9136aau},  // iSCSI test vectors
      {std::string(32, '\xff'), 0x62a8ab43u},
  };
  for (const auto& c : cases) EXPECT_EQ(Crc32c(c.data), c.crc) << c.data.size();
}

TEST(Crc32cTest, AllLengthsAgreeWithBitwiseDefinition) {
  std::string data;
  for (int i = 0; i < 100; ++i) data.push_back(static_cast<char>(i * 37 + 11));
  for (size_t n = 0; n <= data.size(); ++n) {
    // The reference CRC starts from all ones, shifts each byte through the reflected polynomial
    // one bit at a time, and is inverted before the comparison, so the n = 0 prefix must give 0.
    uint32_t crc = ~0u;
    for (size_t i = 0; i < n; ++i) {
      crc ^= static_cast<uint8_t>(data[i]);
      // The mask 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
      // polynomial is XORed in only for a set bit, without a branch.
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82f63b78u & (0u - (crc & 1u)));
    }
    EXPECT_EQ(Crc32c(std::string_view(data).substr(0, n)), ~crc) << n;
  }
}

// Lengths about the stretches the hardware path takes three at a time, from odd addresses.
TEST(Crc32cTest, LongInputsAgreeWithBitwiseDefinition) {
  std::string data;
  // The buffer holds 3 * 8192 * 2 + 1000 = 50152 bytes. The largest case, 49929 bytes read from
  // offset 5, ends at byte 49934, so every substr stays inside it.
  for (int i = 0; i < 3 * 8192 * 2 + 1000; ++i) data.push_back(static_cast<char>(i * 131 + i / 7));
  for (size_t n :
       {767, 768, 775, 3 * 256 * 2 + 3, 24575, 24576, 24583, 3 * 8192 * 2 + 3 * 256 + 9}) {
    for (size_t at : {0, 1, 5}) {
      uint32_t crc = ~0u;
      for (size_t i = at; i < at + n; ++i) {
        crc ^= static_cast<uint8_t>(data[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82f63b78u & (0u - (crc & 1u)));
      }
      EXPECT_EQ(Crc32c(std::string_view(data).substr(at, n)), ~crc) << n << " at " << at;
    }
  }
}

}  // namespace
}  // namespace pellar::compressor
