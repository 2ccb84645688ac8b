/*
 * Merges an interface change into a record's JSON by walking the record, not the change. Merge
 * recurses through object members and finds each one's counterpart in the change with FindMember.
 * It converts scalars to the kind the record already holds through the To* helpers. Each helper
 * returns the converted value or a Mismatch error naming the dotted field path, and the first
 * error stops the walk.
 */
#include "app/settings/lenient_merge.h"

#include <strings.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace pellar::settings {
namespace {

using nlohmann::json;

Error Mismatch(const std::string& field, const json& value, const char* want) {
  return Error("cannot decode '" + field + "': expected " + want + ", got " + value.type_name(),
               ErrorCode::kInvalidArgument);
}

Result<json> ToText(const std::string& field, const json& v) {
  if (v.is_string()) return v;
  // Booleans become "1" or "0", and numbers become their JSON text, so 3 gives "3".
  if (v.is_boolean()) return json(v.get<bool>() ? "1" : "0");
  if (v.is_number_float()) {
    std::string text = json(v.get<double>()).dump();
    return json(text);
  }
  if (v.is_number()) return json(v.dump());
  return Fail(Mismatch(field, v, "text"));
}

Result<json> ToBool(const std::string& field, const json& v) {
  if (v.is_boolean()) return v;
  // Any non-zero number is true: both 0.1 and -2 give true.
  if (v.is_number()) return json(v.get<double>() != 0);
  if (v.is_string()) {
    static const char* kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
    // The empty string counts as false; any text in neither table, such as "yes", fails.
    static const char* kFalse[] = {"", "0", "f", "F", "FALSE", "false", "False"};
    const auto& s = v.get_ref<const std::string&>();
    for (const char* t : kTrue)
      if (s == t) return json(true);
    for (const char* f : kFalse)
      if (s == f) return json(false);
  }
  return Fail(Mismatch(field, v, "boolean"));
}

Result<json> ToInteger(const std::string& field, const json& v) {
  if (v.is_number_integer()) return v;
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return Fail(Mismatch(field, v, "integer"));
    // Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2; NaN and the infinities are
    // refused.
    return json(static_cast<int64_t>(std::trunc(d)));
  }
  if (v.is_boolean()) return json(v.get<bool>() ? 1 : 0);
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.empty()) return json(0);
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(s.c_str(), &end, 0);  // base 0: "0x" hex, "0" octal
    // Out-of-range text sets errno, and trailing characters leave end short of the terminator;
    // either one fails, so "12px" is refused.
    if (errno == 0 && end && *end == '\0') return json(static_cast<int64_t>(n));
  }
  return Fail(Mismatch(field, v, "integer"));
}

Result<json> ToFloat(const std::string& field, const json& v) {
  if (v.is_number()) return json(v.get<double>());
  if (v.is_boolean()) return json(v.get<bool>() ? 1.0 : 0.0);
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // Empty text reads as 0.0, just as ToInteger reads it as 0.
    if (s.empty()) return json(0.0);
    errno = 0;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (errno == 0 && end && *end == '\0') return json(d);
  }
  return Fail(Mismatch(field, v, "number"));
}

Result<json> ToTextList(const std::string& field, const json& v) {
  json list = json::array();
  // A lone scalar becomes a one-element list, so "a" gives ["a"].
  if (!v.is_array()) {
    auto one = ToText(field, v);
    if (!one) return Fail(one.error());
    list.push_back(*one);
    return list;
  }
  for (const auto& item : v) {
    auto text = ToText(field, item);
    // One bad item fails the whole list.
    if (!text) return Fail(text.error());
    list.push_back(*text);
  }
  return list;
}

// The member of `change` that names `key`: the exact key first, else one that differs in case.
const json* FindMember(const json& change, const std::string& key) {
  // An exact match wins even when another key differs from it only in case.
  if (auto it = change.find(key); it != change.end()) return &*it;
  for (auto it = change.begin(); it != change.end(); ++it)
    if (strcasecmp(it.key().c_str(), key.c_str()) == 0) return &*it;
  return nullptr;
}

Status Merge(json& target, const json& value, const std::string& field) {
  if (value.is_null()) return {};  // null leaves the field as it was
  Result<json> converted = value;
  switch (target.type()) {
    case json::value_t::object:
      if (!value.is_object()) return Fail(Mismatch(field, value, "object"));
      // Only the record's own members are visited, so unknown keys in the change are ignored, and
      // members absent from the change keep their value.
      for (auto it = target.begin(); it != target.end(); ++it) {
        const json* member = FindMember(value, it.key());
        if (!member) continue;
        // Nested fields get dotted names in errors, such as "settings.watchFolders.enabled".
        if (auto merged = Merge(it.value(), *member, field + "." + it.key()); !merged)
          return merged;
      }
      return {};
    case json::value_t::string:
      converted = ToText(field, value);
      break;
    case json::value_t::boolean:
      converted = ToBool(field, value);
      break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      converted = ToInteger(field, value);
      break;
    case json::value_t::number_float:
      converted = ToFloat(field, value);
      break;
    case json::value_t::array:
      converted = ToTextList(field, value);
      break;
    default:  // an absent nested record or list: taken as given, checked by the record's reader
      // Values that are not arrays are stored untouched, objects included.
      if (value.is_array()) converted = ToTextList(field, value);
      break;
  }
  // On failure target is untouched at this level, though siblings merged earlier stay changed.
  if (!converted) return Fail(converted.error());
  target = std::move(*converted);
  return {};
}

}  // namespace

Status LenientMerge(json& record, const json& change) {
  // Only an object change is accepted, and the root field is named "settings" in every error.
  if (!change.is_object()) return Fail(Mismatch("settings", change, "object"));
  return Merge(record, change, "settings");
}

}  // namespace pellar::settings
