/*
 * Converts one JSON value into a bool, a 64-bit integer checked against a caller's range, a double
 * checked against a largest magnitude, or a text, accepting the other JSON kinds where a reading
 * exists: booleans as 1 or 0, numbers as texts, texts parsed as numbers. Each conversion returns
 * an empty Status or an error worded from Describe through Refuse or OutOfRange, naming the value
 * but not the field. Integer texts go through ParseMagnitude, and float limits through PastMax, so
 * that 2^64 - 1 is never rounded into the comparison.
 */
#include "lib/decode/scalars.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace pellar::decode {
namespace {

using Json = nlohmann::json;

std::string NumberText(double value) {
  char buffer[400];  // the longest fixed form of a double fits
  // to_chars with only a format gives the shortest text that reads back as the same double: 1.5
  // gives "1.5", 1e20 gives "100000000000000000000".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  // The fallback std::to_string prints six decimals, as in "1.500000".
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

std::unexpected<Error> Refuse(const Json& value, std::string_view what) {
  return Fail(Describe(value) + " is not " + std::string(what), ErrorCode::kInvalidArgument);
}

std::unexpected<Error> OutOfRange(const Json& value) {
  return Fail(Describe(value) + " does not fit the field", ErrorCode::kInvalidArgument);
}

// Parses digits after an optional sign the way strtol with base 0 does: "0x" hexadecimal, a
// leading "0" octal, otherwise decimal. False for anything else, or a value over 64 bits.
bool ParseMagnitude(std::string_view text, std::uint64_t& out) {
  int base = 10;
  // "0x1F" reads as 31 in base 16 and "017" as 15 in base 8; a lone "0" stays decimal, and "0x"
  // takes the octal branch and then fails on the "x".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  // from_chars takes no sign or spaces, so a second sign fails; requiring the whole text to be
  // used rejects trailing characters such as "12abc", and a value over 64 bits fails too.
  return ec == std::errc() && end == text.data() + text.size();
}

// max + 1 as a double, exact: max is 2^n - 1.
double PastMax(std::uint64_t max) { return std::ldexp(static_cast<double>(max / 2 + 1), 1); }

}  // namespace

std::string Describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "the boolean true" : "the boolean false";
    case Json::value_t::string:
      // dump quotes and escapes the text; the replace handler keeps invalid UTF-8 from throwing.
      return "the text " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::number_integer:
      return "the number " + std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return "the number " + std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return "the number " + value.dump();
    case Json::value_t::array:
      return "a list";
    case Json::value_t::object:
      return "an object";
    default:
      return "a value of no kind";
  }
}

Status ToBool(const Json& value, bool& out) {
  switch (value.type()) {
    case Json::value_t::boolean:
      out = value.get<bool>();
      return {};
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      // Compared as a double, so 0.5 is true and both 0 and -0.0 are false.
      out = value.get<double>() != 0;
      return {};
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"})
        if (text == yes) return out = true, Status{};
      for (std::string_view no : {"", "0", "f", "F", "FALSE", "false", "False"})
        if (text == no) return out = false, Status{};
      return Refuse(value, "a boolean");
    }
    default:
      return Refuse(value, "a boolean");
  }
}

Status ToSigned(const Json& value, std::int64_t min, std::int64_t max, std::int64_t& out) {
  switch (value.type()) {
    case Json::value_t::boolean:
      out = value.get<bool>() ? 1 : 0;
      return {};
    case Json::value_t::number_integer: {
      auto v = value.get<std::int64_t>();
      if (v < min || v > max) return OutOfRange(value);
      out = v;
      return {};
    }
    case Json::value_t::number_unsigned: {
      auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(max)) return OutOfRange(value);
      out = static_cast<std::int64_t>(v);
      return {};
    }
    case Json::value_t::number_float: {
      // Compared as doubles: min is a power of two, exact too.
      double v = std::trunc(value.get<double>());
      // The test is negated so that NaN, for which every comparison is false, fails as well; for
      // an int32 field 2147483647.9 truncates to 2147483647 and passes, while 2147483648.0 fails.
      if (!(v >= static_cast<double>(min) && v < PastMax(max))) return OutOfRange(value);
      out = static_cast<std::int64_t>(v);
      return {};
    }
    case Json::value_t::string: {
      std::string_view text = value.get_ref<const std::string&>();
      // An empty text reads as 0 before any sign is looked at; "-" alone leaves nothing for
      // ParseMagnitude and is refused.
      if (text.empty()) return out = 0, Status{};
      bool negative = text[0] == '-';
      if (negative || text[0] == '+') text.remove_prefix(1);
      std::uint64_t magnitude;
      if (!ParseMagnitude(text, magnitude)) return Refuse(value, "an integer");
      if (negative) {
        // -(min + 1) + 1 is min's magnitude without overflowing: for int8 it is 127 + 1 = 128, so
        // "-128" fits and "-129" fails.
        if (magnitude > static_cast<std::uint64_t>(-(min + 1)) + 1) return OutOfRange(value);
        // The subtraction wraps in unsigned arithmetic and the cast brings it back: magnitude 128
        // gives -128, and 2^63 gives the smallest int64.
        out = static_cast<std::int64_t>(0 - magnitude);
      } else {
        if (magnitude > static_cast<std::uint64_t>(max)) return OutOfRange(value);
        out = static_cast<std::int64_t>(magnitude);
      }
      return {};
    }
    default:
      return Refuse(value, "an integer");
  }
}

Status ToUnsigned(const Json& value, std::uint64_t max, std::uint64_t& out) {
  switch (value.type()) {
    case Json::value_t::boolean:
      out = value.get<bool>() ? 1 : 0;
      return {};
    case Json::value_t::number_integer: {
      auto v = value.get<std::int64_t>();
      if (v < 0 || static_cast<std::uint64_t>(v) > max) return OutOfRange(value);
      out = static_cast<std::uint64_t>(v);
      return {};
    }
    case Json::value_t::number_unsigned: {
      auto v = value.get<std::uint64_t>();
      if (v > max) return OutOfRange(value);
      out = v;
      return {};
    }
    case Json::value_t::number_float: {
      double v = std::trunc(value.get<double>());
      // -0.5 truncates to -0.0, which is >= 0, so it gives 0.
      if (!(v >= 0 && v < PastMax(max))) return OutOfRange(value);
      out = static_cast<std::uint64_t>(v);
      return {};
    }
    case Json::value_t::string: {
      std::string_view text = value.get_ref<const std::string&>();
      // No sign is stripped here, so "+5" and "-1" are refused as not unsigned integers rather
      // than reported out of range.
      if (text.empty()) return out = 0, Status{};
      std::uint64_t v;
      if (!ParseMagnitude(text, v)) return Refuse(value, "an unsigned integer");
      if (v > max) return OutOfRange(value);
      out = v;
      return {};
    }
    default:
      return Refuse(value, "an integer");
  }
}

Status ToFloat(const Json& value, double max, double& out) {
  double v;
  switch (value.type()) {
    case Json::value_t::boolean:
      // A boolean skips the finiteness and range checks below.
      out = value.get<bool>() ? 1 : 0;
      return {};
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      v = value.get<double>();
      break;
    case Json::value_t::string: {
      std::string_view text = value.get_ref<const std::string&>();
      if (text.empty()) return out = 0, Status{};
      // from_chars refuses a leading '+', so one is dropped unless a '-' follows, which keeps
      // "+-1" failing.
      if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      // A magnitude past a double's range, such as "1e400", is reported out of range rather than
      // malformed.
      if (ec == std::errc::result_out_of_range) return OutOfRange(value);
      if (ec != std::errc() || end != text.data() + text.size()) return Refuse(value, "a number");
      break;
    }
    default:
      return Refuse(value, "a number");
  }
  // "NaN" and "Infinity" parse, but no JSON number is either: nothing stored may hold them.
  if (!std::isfinite(v)) return Refuse(value, "a finite number");
  // For a float field max is float's largest value, so 1e39 fails here although it fits a double.
  if (std::fabs(v) > max) return OutOfRange(value);
  out = v;
  return {};
}

Status ToText(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::string:
      out = value.get<std::string>();
      return {};
    case Json::value_t::boolean:
      // Booleans give "1" and "0", texts that ToBool reads back as true and false.
      out = value.get<bool>() ? "1" : "0";
      return {};
    case Json::value_t::number_integer:
      out = std::to_string(value.get<std::int64_t>());
      return {};
    case Json::value_t::number_unsigned:
      out = std::to_string(value.get<std::uint64_t>());
      return {};
    case Json::value_t::number_float:
      out = NumberText(value.get<double>());
      return {};
    default:
      return Refuse(value, "a text");
  }
}

}  // namespace pellar::decode
