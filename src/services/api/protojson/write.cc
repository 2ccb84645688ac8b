/*
 * Writes protobuf messages as JSON text by reflection, appending to a caller's string. Append
 * walks a message's members in the order Members gives, and for each member writes a time-stamp
 * text, a quoted identifier, or whatever AppendMember produces. AppendMember handles lists and
 * single values through AppendValue. AppendValue sends plain values to AppendScalar, identifier
 * and flag wrappers to their own writers, and other records back into Append. Strings and reals go
 * through AppendString and AppendReal, whose document flag switches to the escapes and number
 * forms that nlohmann::json itself writes. Any failure stops the walk and leaves the text written
 * so far in out.
 */
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

#include "ptypes/hex.h"
#include "services/api/protojson/fields.h"
#include "services/api/protojson/format.h"
#include "services/api/protojson/protojson.h"

namespace pellar::protojson {
namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t Utf8Length(std::string_view s) {
  // Needs a non-empty s, because b(0) is read unchecked. cont checks the bound, so a sequence cut
  // short by the end of s gives 0.
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xc0) == 0x80; };
  unsigned char c = b(0);
  // Lead bytes 0xc0 and 0xc1 fall outside every range and give 0, since any two-byte sequence they
  // start would encode a value that fits in one byte.
  if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    if (!cont(1) || !cont(2)) return 0;
    if ((c == 0xe0 && b(1) < 0xa0) || (c == 0xed && b(1) > 0x9f)) return 0;  // overlong, surrogate
    return 3;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    // 0xf0 needs a second byte of at least 0x90 to avoid an overlong form, and 0xf4 needs one of
    // at most 0x8f to stay within U+10FFFF. Lead bytes above 0xf4 reach the final 0.
    if ((c == 0xf0 && b(1) < 0x90) || (c == 0xf4 && b(1) > 0x8f)) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

// Writes s as a quoted JSON string in one pass. Bytes that need no change are left in place and
// copied later as runs, and only a byte that needs an escape or a replacement flushes the run
// before it. A valid multi-byte sequence is skipped whole, so its bytes stay in the run.
void AppendString(std::string_view s, std::string& out, bool document) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t plain = 0;  // start of the run of bytes copied as they are
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // Printable ASCII other than the quote and backslash, 0x7f included, is copied unchanged.
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (size_t n = Utf8Length(s.substr(i))) {
        i += n;
        continue;
      }
    }
    // Flush the run that ends just before the byte being escaped or replaced.
    out.append(s.substr(plain, i - plain));
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
      case '\f':
        if (document) {
          out += c == '\b' ? "\\b" : "\\f";
          break;
        }
        [[fallthrough]];
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xf]);
        } else {
          out += "\xef\xbf\xbd";  // not UTF-8
        }
    }
    // Only the one offending byte is consumed, so after a bad lead byte the next byte is checked
    // afresh and a valid sequence after it is kept.
    plain = ++i;
  }
  out.append(s.substr(plain));
  out.push_back('"');
}

// Non-finite values fail. The document form starts from the shortest round-trip text of d. When
// that text has no point or exponent, as with 3.0 giving "3", the value is written as an integer,
// signed when it has a leading minus, in the way nlohmann keeps a parsed whole number. A whole
// value too large for 64 bits falls through to the general path.
template <class Real>
Status AppendReal(Real d, std::string& out, bool document) {
  if (!std::isfinite(d)) return Fail("json: unsupported value: " + std::to_string(d));
  if (!document) {
    AppendNumber(d, out);
    return {};
  }
  char buffer[64];
  const char* end = std::to_chars(buffer, buffer + sizeof buffer, d).ptr;
  const std::string_view text(buffer, static_cast<size_t>(end - buffer));
  if (text.find_first_of(".eE") == std::string_view::npos) {
    int64_t signed_value = 0;
    uint64_t unsigned_value = 0;
    if (text.starts_with('-')) {
      if (std::from_chars(buffer, end, signed_value).ec == std::errc()) {
        AppendNumber(signed_value, out);
        return {};
      }
    } else if (std::from_chars(buffer, end, unsigned_value).ec == std::errc()) {
      AppendNumber(unsigned_value, out);
      return {};
    }
  }
  // For a float, reading its shortest text back as a double keeps the float's short digits: 0.1f
  // is dumped as 0.1 and not with the float's extra binary digits. nlohmann then writes that
  // double.
  double read = 0;
  std::from_chars(buffer, end, read);
  out += nlohmann::json(read).dump();
  return {};
}
// Explicit instantiations for the two real types, so that other files can call the template
// without seeing its body.
template Status AppendReal(double, std::string&, bool);
template Status AppendReal(float, std::string&, bool);

namespace {

// Writes the bytes of the wrapper's first field as hex inside quotes. scratch backs the returned
// reference in case the field is not held as a std::string.
void AppendObjectId(const pb::Message& id, std::string& out) {
  std::string scratch;
  const std::string& bytes =
      id.GetReflection()->GetStringReference(id, id.GetDescriptor()->field(0), &scratch);
  out.push_back('"');
  out += ptypes::EncodeHex(bytes);
  out.push_back('"');
}

void AppendFlag(const pb::Message& flag, std::string& out) {
  out += flag.GetReflection()->GetBool(flag, flag.GetDescriptor()->field(0)) ? "true" : "false";
}

// An index of 0 or more reads that element of a repeated field, and a negative index reads the
// singular value. Bytes fields fail, and a message type also fails here because AppendValue
// handles records itself.
Status AppendScalar(const pb::Message& m, const FD& f, int index, std::string& out, bool document) {
  const pb::Reflection& r = *m.GetReflection();
  bool repeated = index >= 0;
  switch (f.cpp_type()) {
    case FD::CPPTYPE_INT32:
      AppendNumber(repeated ? r.GetRepeatedInt32(m, &f, index) : r.GetInt32(m, &f), out);
      return {};
    case FD::CPPTYPE_INT64:
      AppendNumber(repeated ? r.GetRepeatedInt64(m, &f, index) : r.GetInt64(m, &f), out);
      return {};
    case FD::CPPTYPE_UINT32:
      AppendNumber(repeated ? r.GetRepeatedUInt32(m, &f, index) : r.GetUInt32(m, &f), out);
      return {};
    case FD::CPPTYPE_UINT64:
      AppendNumber(repeated ? r.GetRepeatedUInt64(m, &f, index) : r.GetUInt64(m, &f), out);
      return {};
    case FD::CPPTYPE_ENUM:
      AppendNumber(repeated ? r.GetRepeatedEnumValue(m, &f, index) : r.GetEnumValue(m, &f), out);
      return {};
    case FD::CPPTYPE_DOUBLE:
      return AppendReal(repeated ? r.GetRepeatedDouble(m, &f, index) : r.GetDouble(m, &f), out,
                        document);
    case FD::CPPTYPE_FLOAT:
      return AppendReal(repeated ? r.GetRepeatedFloat(m, &f, index) : r.GetFloat(m, &f), out,
                        document);
    case FD::CPPTYPE_BOOL:
      out += (repeated ? r.GetRepeatedBool(m, &f, index) : r.GetBool(m, &f)) ? "true" : "false";
      return {};
    case FD::CPPTYPE_STRING: {
      if (f.type() == FD::TYPE_BYTES) return Fail("bytes fields have no JSON form");
      std::string scratch;
      AppendString(repeated ? r.GetRepeatedStringReference(m, &f, index, &scratch)
                            : r.GetStringReference(m, &f, &scratch),
                   out, document);
      return {};
    }
    case FD::CPPTYPE_MESSAGE:
      break;
  }
  return Fail("unknown field type");
}

// An absent singular record or wrapper is written as null, while list elements are always present.
// Nested records other than the two wrapper kinds go through Append with only the document flag,
// so id_as_text and time_stamps_as_text apply to the top record alone.
Status AppendValue(const pb::Message& m, const FieldInfo& info, int index, std::string& out,
                   bool document) {
  const FD& f = *info.field;
  if (info.kind == FieldKind::kScalar) return AppendScalar(m, f, index, out, document);
  const pb::Reflection& r = *m.GetReflection();
  if (index < 0 && !r.HasField(m, &f)) {
    out += "null";
    return {};
  }
  const pb::Message& sub = index >= 0 ? r.GetRepeatedMessage(m, &f, index) : r.GetMessage(m, &f);
  switch (info.kind) {
    case FieldKind::kObjectId:
      AppendObjectId(sub, out);
      return {};
    case FieldKind::kFlag:
      AppendFlag(sub, out);
      return {};
    default:
      return Append(sub, out, {.document_form = document});
  }
}

// "2023-11-14T22:13:20.25Z": seconds in UTC, the fraction without trailing zeros.
void AppendTimeStamp(int64_t unix_nanoseconds, std::string& out) {
  using namespace std::chrono;
  const sys_time<nanoseconds> time{nanoseconds(unix_nanoseconds)};
  // floor rounds toward the past, so the fraction stays non-negative before the Unix epoch: -1.5 s
  // gives whole -2 s and a fraction of 500000000 ns.
  const auto whole = floor<seconds>(time);
  out += fmt::format("\"{:%Y-%m-%dT%H:%M:%S}", whole);
  if (const int64_t fraction = (time - whole).count(); fraction != 0) {
    // Nine digits keep the leading zeros and the trailing zeros are then dropped: 250000000 gives
    // .25 and 5 gives .000000005. A zero fraction writes no point at all.
    std::string digits = fmt::format("{:09d}", fraction);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  out += "Z\"";
}

}  // namespace

const std::vector<const FieldInfo*>& Members(const MessageInfo& info) { return info.in_order; }

// Prefixes the error with the field's full name.
Status FieldFailed(const FieldInfo& field, const Error& error) {
  return Fail(error.wrap("field " + field.field->full_name()));
}

Status AppendMember(const pb::Message& message, const FieldInfo& field, std::string& out,
                    bool document) {
  // Maps are refused before any text is written. A list is written in brackets, and an empty one
  // as [].
  if (field.field->is_map())
    return Fail("field " + field.field->full_name() + ": map fields have no JSON form");
  Status written;
  if (field.field->is_repeated()) {
    const pb::Reflection& r = *message.GetReflection();
    out.push_back('[');
    int size = r.FieldSize(message, field.field);
    // The loop stops at the first element that fails, and the closing bracket is still written
    // before the error is returned.
    for (int i = 0; i < size && written; ++i) {
      if (i > 0) out.push_back(',');
      written = AppendValue(message, field, i, out, document);
    }
    out.push_back(']');
  } else {
    written = AppendValue(message, field, -1, out, document);
  }
  if (!written) return FieldFailed(field, written.error());
  return {};
}

// Members are written in Members' order. Under time_stamps_as_text, a time-stamp member holding 0
// is left out entirely, its comma included, because first is only cleared once a member is
// actually written.
Status Append(const pb::Message& message, std::string& out, const WriteOptions& options) {
  const MessageInfo& info = InfoOf(*message.GetDescriptor());
  const pb::Reflection& r = *message.GetReflection();
  out.push_back('{');
  bool first = true;
  for (const FieldInfo* each : Members(info)) {
    const FieldInfo& field = *each;
    const bool time_stamp = options.time_stamps_as_text && field.time_stamp;
    if (time_stamp && r.GetInt64(message, field.field) == 0) continue;
    if (!first) out.push_back(',');
    first = false;
    out += field.key;
    if (time_stamp) {
      AppendTimeStamp(r.GetInt64(message, field.field), out);
      continue;
    }
    // id_as_text writes the integer inside quotes, so 42 becomes "42".
    if (options.id_as_text && field.id) {
      out.push_back('"');
      AppendNumber(r.GetInt64(message, field.field), out);
      out.push_back('"');
      continue;
    }
    if (Status written = AppendMember(message, field, out, options.document_form); !written)
      return written;
  }
  out.push_back('}');
  return {};
}

// On failure only the error is returned, and the partial text is discarded.
Result<std::string> Write(const pb::Message& message, const WriteOptions& options) {
  std::string out;
  out.reserve(message.ByteSizeLong() * 4 + 64);  // JSON text is some 3.5 times the wire form
  if (auto written = Append(message, out, options); !written) return Fail(written.error());
  return out;
}

}  // namespace pellar::protojson
