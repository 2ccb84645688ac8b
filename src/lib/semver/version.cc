/*
 * Packs a major.minor.patch version into one number, major × 1000000 + minor × 1000 + patch, and
 * builds comparison, little-endian binary and quoted JSON forms on top of that number.
 * StrVer2Uint32 reads the same packing out of loose text, and ParseUint32 unpacks it into the
 * three fields.
 */
#include "lib/semver/version.h"

#include <nlohmann/json.hpp>

#include <string>

namespace pellar::semver {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The run of digits at `at`, moving `at` past it.
std::string_view Digits(std::string_view text, size_t& at) {
  size_t begin = at;
  while (at < text.size() && IsDigit(text[at])) ++at;
  return text.substr(begin, at - begin);
}

void SkipDot(std::string_view text, size_t& at) {
  if (at < text.size() && text[at] == '.') ++at;
}

}  // namespace

// Skips to the first digit, then reads up to three runs: "v1.2.3-rc" gives 1002003, and "10" gives
// 10 with zeros after it, 10000000. Text with no digit gives 0.
uint32_t StrVer2Uint32(std::string_view text) {
  // The first match of (\d+)\.?(\d+)?\.?(\d+)? : digits, then an optional dot and an
  // optional run, twice. A run that did not match counts as zero.
  size_t at = 0;
  while (at < text.size() && !IsDigit(text[at])) ++at;
  if (at == text.size()) return 0;
  std::string_view parts[3];
  parts[0] = Digits(text, at);
  SkipDot(text, at);
  parts[1] = Digits(text, at);
  SkipDot(text, at);
  parts[2] = Digits(text, at);
  uint32_t packed = 0;
  for (std::string_view part : parts) {
    // A run of four or more digits, as in "1234.0", makes the whole result 0 rather than spill
    // into the next field.
    if (part.size() > 3) return 0;
    uint32_t value = 0;
    for (char c : part) value = value * 10 + static_cast<uint32_t>(c - '0');
    packed = packed * 1000 + value;
  }
  return packed;
}

uint32_t Version::ToUint32() const {
  // Unsigned arithmetic wraps exactly as 32-bit signed arithmetic would, without
  // its overflow being undefined.
  return static_cast<uint32_t>(int32_t{major}) * 1000000u +
         static_cast<uint32_t>(int32_t{minor}) * 1000u + static_cast<uint32_t>(int32_t{patch});
}

// Inverse of ToUint32: 1002003 gives 1, 2 and 3.
void Version::ParseUint32(uint32_t n) {
  major = static_cast<int16_t>(n / 1000000);
  minor = static_cast<int16_t>(n % 1000000 / 1000);
  patch = static_cast<int16_t>(n % 1000);
}

std::string Version::String() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string Version::MarshalJSON() const { return "\"" + String() + "\""; }

// Strips any quotes at both ends, so both "\"1.2.3\"" and "1.2.3" reach Parse as 1.2.3.
void Version::UnmarshalJSON(std::string_view raw) {
  while (!raw.empty() && raw.front() == '"') raw.remove_prefix(1);
  while (!raw.empty() && raw.back() == '"') raw.remove_suffix(1);
  Parse(raw);
}

// Little-endian: the lowest byte of the packed number comes first.
std::array<uint8_t, 4> Version::MarshalBinary() const {
  uint32_t n = ToUint32();
  return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
          static_cast<uint8_t>(n >> 24)};
}

void Version::UnmarshalBinary(std::span<const uint8_t> bytes) {
  // Fewer than four bytes yields version 0.0.0.
  if (bytes.size() < 4) {
    ParseUint32(0);
    return;
  }
  ParseUint32(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
              uint32_t{bytes[3]} << 24);
}

// Comparing packed numbers orders by major, then minor, then patch, since each lower field stays
// under 1000.
int Version::Compare(const Version& other) const {
  uint32_t mine = ToUint32(), theirs = other.ToUint32();
  return mine < theirs ? -1 : mine > theirs ? 1 : 0;
}

int Version::Compare(const std::any& other) const {
  const Version* version = std::any_cast<Version>(&other);
  // A value that holds no Version compares as smaller than this one.
  return version ? Compare(*version) : 1;
}

void to_json(nlohmann::json& j, const Version& v) { j = v.String(); }

void from_json(const nlohmann::json& j, Version& v) {
  // Non-string JSON goes in as its dumped text, so the number 12 arrives as "12".
  v.UnmarshalJSON(j.is_string() ? j.get<std::string>() : j.dump());
}

}  // namespace pellar::semver
