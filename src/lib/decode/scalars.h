#pragma once
// The lenient conversions of single JSON values that Decode applies to scalar fields. Each
// fills `out` or fails with the reason alone; Decode adds the field's name.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/errors/error.h"

namespace pellar::decode {

// "the text \"yes\"", "the number 1.5", "a list": how errors name a value.
std::string Describe(const nlohmann::json& value);

// true and false; a number is true when not 0; the texts "1", "t", "T", "TRUE", "true",
// "True" and "0", "f", "F", "FALSE", "false", "False" and "" (false).
Status ToBool(const nlohmann::json& value, bool& out);

// An integer in [min, max]: a boolean gives 1 or 0, a number loses its fraction (toward zero),
// a text is parsed ("0x" hexadecimal, a leading "0" octal, "" is 0). A value outside the range,
// a negative one into an unsigned field among them, fails.
Status ToSigned(const nlohmann::json& value, std::int64_t min, std::int64_t max, std::int64_t& out);
Status ToUnsigned(const nlohmann::json& value, std::uint64_t max, std::uint64_t& out);

// A finite number of at most `max` in magnitude: a text is parsed ("" is 0; "NaN" and
// "Infinity" fail), a boolean gives 1 or 0.
Status ToFloat(const nlohmann::json& value, double max, double& out);

// A text; a boolean gives "1" or "0", a number its decimal form ("5", "1.5").
Status ToText(const nlohmann::json& value, std::string& out);

}  // namespace pellar::decode
