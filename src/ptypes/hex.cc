/*
 * Converts between bytes and hexadecimal text and checks 24-digit object identifiers. EncodeHex
 * indexes a digit table with each byte's two halves. DecodeHex reads characters in pairs through
 * DigitValue and reports the first bad character through InvalidByte. ObjectIDFromHex checks the
 * length before decoding straight into the message's bytes.
 */
#include "ptypes/hex.h"

#include <fmt/format.h>

namespace pellar::ptypes {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Returns -1 for a non-digit; both cases are accepted, so upper-case input decodes as well.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error InvalidByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  // A printable ASCII byte is shown after its code, so 'g' gives "U+0067 'g'"; any other byte
  // gives only its code.
  if (byte >= 0x20 && byte < 0x7f) {
    return Error(fmt::format("invalid hexadecimal byte: U+{:04X} '{}'", byte, c),
                 ErrorCode::kInvalidArgument);
  }
  return Error(fmt::format("invalid hexadecimal byte: U+{:04X}", byte),
               ErrorCode::kInvalidArgument);
}

}  // namespace

std::string EncodeHex(std::string_view bytes) {
  std::string text(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    // Byte 0xA7 becomes "a7": 0xA7 >> 4 is 10, giving 'a', and 0xA7 & 0x0f is 7, giving '7'.
    text[2 * i] = kDigits[byte >> 4];
    text[2 * i + 1] = kDigits[byte & 0x0f];
  }
  return text;
}

Status DecodeHex(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size() / 2);
  size_t i = 0;
  // Only whole pairs are decoded here. For "abc" the loop decodes "ab" and stops with i at 2,
  // leaving the lone "c" to the check below.
  for (; i + 1 < text.size(); i += 2) {
    int high = DigitValue(text[i]);
    if (high < 0) return Fail(InvalidByte(text[i]));
    int low = DigitValue(text[i + 1]);
    if (low < 0) return Fail(InvalidByte(text[i + 1]));
    out.push_back(static_cast<char>((high << 4) | low));
  }
  if (i < text.size()) {
    // A bad trailing character is reported as itself rather than as an odd length, so "abz" names
    // 'z'.
    if (DigitValue(text[i]) < 0) return Fail(InvalidByte(text[i]));
    return Fail("odd length hexadecimal text", ErrorCode::kInvalidArgument);
  }
  return {};
}

Result<qozcloud::protobuf::ObjectId> ObjectIDFromHex(std::string_view text) {
  if (text.size() != 24) {
    return Fail("the provided hex string is not a valid ObjectID", ErrorCode::kInvalidArgument);
  }
  qozcloud::protobuf::ObjectId id;
  if (auto decoded = DecodeHex(text, *id.mutable_id()); !decoded) return Fail(decoded.error());
  return id;
}

}  // namespace pellar::ptypes
