#pragma once
// Three-part version numbers such as 0.9.31, compared by one packed number:
// Major * 1000000 + Minor * 1000 + Patch.

#include <any>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pellar::semver {

// The packed number of the first version in the text: "v2.0.1-beta" gives 2000001,
// "1.2" 1002000, a text without digits 0. A part of more than three digits does not
// fit the packed form: such a text gives 0 as well.
uint32_t StrVer2Uint32(std::string_view text);

struct Version {
  int16_t major = 0;
  int16_t minor = 0;
  int16_t patch = 0;

  // The packed form, computed in 32 bits (wrapping as the parts' sign extension gives).
  uint32_t ToUint32() const;
  void ParseUint32(uint32_t n);
  void Parse(std::string_view text) { ParseUint32(StrVer2Uint32(text)); }
  std::string String() const;

  // The text form as a JSON string.
  std::string MarshalJSON() const;
  // Reads a raw JSON token; never fails (no digits give 0.0.0).
  void UnmarshalJSON(std::string_view raw);
  // Four bytes, the packed form least significant byte first.
  std::array<uint8_t, 4> MarshalBinary() const;
  // Reads four bytes; never fails: fewer than four give 0.0.0, bytes past four are ignored.
  void UnmarshalBinary(std::span<const uint8_t> bytes);

  // -1, 0 or 1 by the packed forms as unsigned numbers.
  int Compare(const Version& other) const;
  // Compare with a value of any kind: anything but a Version gives 1.
  int Compare(const std::any& other) const;
  bool GreaterThan(const Version& other) const { return Compare(other) == 1; }
  bool LessThan(const Version& other) const { return Compare(other) == -1; }
  bool Equal(const Version& other) const { return Compare(other) == 0; }
};

// nlohmann::json forms: the text form as a JSON string, read as UnmarshalJSON reads.
void to_json(nlohmann::json& j, const Version& v);
void from_json(const nlohmann::json& j, Version& v);

}  // namespace pellar::semver
