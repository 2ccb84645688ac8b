#include "rpc/lenient_json.h"

#include <string>

namespace pellar::rpc {
namespace {

using Json = nlohmann::json;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of the four hexadecimal digits at `at`, or -1.
int Hex4(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return -1;
  int value = 0;
  for (size_t k = at; k < at + 4; ++k) {
    char c = s[k];
    int digit = IsDigit(c)               ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Whether `token` is a number as JSON writes one: -?(0|[1-9]d*)(.d+)?([eE][+-]?d+)?
bool IsJsonNumber(std::string_view token) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < token.size() && IsDigit(token[i])) ++i;
    return i > start;
  };
  if (i < token.size() && token[i] == '-') ++i;
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < token.size() && token[i] == '.' && (++i, !digits())) return false;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == token.size();
}

// Copies the string that starts at in[i] (its opening quote) to `out`, lone surrogate escapes
// replaced; returns the index after it. True in `changed` when something was replaced.
size_t CopyString(std::string_view in, size_t i, std::string& out, bool& changed) {
  out.push_back(in[i++]);
  while (i < in.size() && in[i] != '"') {
    if (in[i] != '\\' || i + 1 >= in.size()) {
      out.push_back(in[i++]);
      continue;
    }
    int unit = in[i + 1] == 'u' ? Hex4(in, i + 2) : -1;
    if (unit < 0xD800 || unit > 0xDFFF) {
      out.append(in.substr(i, 2));
      i += 2;
      continue;
    }
    if (unit <= 0xDBFF && in.substr(i + 6, 2) == "\\u") {
      int low = Hex4(in, i + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(in.substr(i, 12));
        i += 12;
        continue;
      }
    }
    out += "\\ufffd";
    i += 6;
    changed = true;
  }
  if (i < in.size()) out.push_back(in[i++]);
  return i;
}

// `in` with lone surrogates replaced and numbers that overflow a double quoted; false when
// there was nothing of the kind.
bool Repair(std::string_view in, std::string& out) {
  bool changed = false;
  out.reserve(in.size() + 16);
  size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    if (c == '"') {
      i = CopyString(in, i, out, changed);
      continue;
    }
    if (c == '-' || IsDigit(c)) {
      size_t end = i + 1;
      while (end < in.size() && (IsDigit(in[end]) || in[end] == '.' || in[end] == 'e' ||
                                 in[end] == 'E' || in[end] == '+' || in[end] == '-'))
        ++end;
      std::string_view token = in.substr(i, end - i);
      // The parser refuses a well-formed number only when it is out of range.
      if (IsJsonNumber(token) && Json::parse(token, nullptr, false).is_discarded()) {
        out.append("\"").append(token).append("\"");
        changed = true;
      } else {
        out.append(token);
      }
      i = end;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return changed;
}

// Whether arrays and objects nest more than `max_depth` deep in `text` (strings skipped).
bool NestsDeeperThan(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// `text` parsed; arrays and objects deeper than `max_depth` left out when `cut`.
Json Parse(std::string_view text, int max_depth, bool cut) {
  if (!cut) return Json::parse(text, nullptr, false);
  // The callback's depth is the number of arrays and objects around the one that starts.
  return Json::parse(
      text,
      [max_depth](int depth, Json::parse_event_t event, Json&) {
        return depth < max_depth || (event != Json::parse_event_t::object_start &&
                                     event != Json::parse_event_t::array_start);
      },
      false);
}

}  // namespace

Parsed ParseLeniently(std::string_view text, int max_depth) {
  const bool too_deep = NestsDeeperThan(text, max_depth);
  Parsed parsed{Parse(text, max_depth, too_deep), too_deep};
  if (!parsed.doc.is_discarded()) return parsed;
  std::string repaired;
  if (Repair(text, repaired)) parsed.doc = Parse(repaired, max_depth, too_deep);
  return parsed;
}

}  // namespace pellar::rpc
