#pragma once
// Builds S2 blocks element by element, to test the reader on forms that
// libsnappy never writes.

#include <cstdint>
#include <string>

namespace pellar::compressor::testing {

class BlockBuilder {
 public:
  // `form` 0 picks the shortest literal header; 60 to 63 force 1 to 4 length bytes.
  BlockBuilder& Literal(const std::string& bytes, int form = 0) {
    const size_t n = bytes.size() - 1;
    if (form == 0 && n < 60) {
      body_.push_back(static_cast<char>(n << 2));
    } else {
      if (form == 0) form = n < (1u << 8) ? 60 : n < (1u << 16) ? 61 : n < (1u << 24) ? 62 : 63;
      body_.push_back(static_cast<char>(form << 2));
      Put(n, form - 59);
    }
    body_ += bytes;
    return *this;
  }
  BlockBuilder& Copy1(size_t length, size_t offset) {  // length 4-11, offset 1-2047
    body_.push_back(static_cast<char>(((offset >> 8) << 5) | ((length - 4) << 2) | 1));
    body_.push_back(static_cast<char>(offset & 0xff));
    return *this;
  }
  BlockBuilder& Copy2(size_t length, size_t offset) {  // length 1-64
    body_.push_back(static_cast<char>(((length - 1) << 2) | 2));
    Put(offset, 2);
    return *this;
  }
  BlockBuilder& Copy4(size_t length, size_t offset) {
    body_.push_back(static_cast<char>(((length - 1) << 2) | 3));
    Put(offset, 4);
    return *this;
  }
  // A copy with the previous offset: a 1-byte-offset copy whose offset is 0.
  BlockBuilder& Repeat(size_t length) {
    if (length <= 8) {
      body_.push_back(static_cast<char>(((length - 4) << 2) | 1));
      body_.push_back(0);
    } else if (length < 264) {
      body_.push_back(static_cast<char>((5 << 2) | 1));
      body_.push_back(0);
      Put(length - 8, 1);
    } else if (length < 65'796) {
      body_.push_back(static_cast<char>((6 << 2) | 1));
      body_.push_back(0);
      Put(length - 260, 2);
    } else {
      body_.push_back(static_cast<char>((7 << 2) | 1));
      body_.push_back(0);
      Put(length - 65'540, 3);
    }
    return *this;
  }
  // The block with `decoded_length` as its header.
  std::string Build(uint64_t decoded_length) const {
    std::string out;
    while (decoded_length >= 0x80) {
      out.push_back(static_cast<char>((decoded_length & 0x7f) | 0x80));
      decoded_length >>= 7;
    }
    out.push_back(static_cast<char>(decoded_length));
    return out + body_;
  }

 private:
  void Put(uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) body_.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
  std::string body_;
};

}  // namespace pellar::compressor::testing
