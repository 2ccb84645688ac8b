/*
 * Converts between protobuf message fields and database values through reflection, one column at a
 * time. Get reads a field as a Value that follows the column's kind, and Row collects every column
 * of a record in table order. Set clears the field on null; otherwise it converts the value to the
 * column's kind and writes it. Integer, real and text columns also accept neighbouring kinds,
 * parsed or converted. Object ids travel as hex text and flags as integers; Read and Scan carry
 * them through messages that are not generated classes by way of the wire form.
 */
#include "db/schema/columns.h"

#include <fmt/format.h>
#include <bit>
#include <charconv>
#include <cmath>
#include <optional>

#include "ptypes/hex.h"

namespace pellar::schema {
namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

// The message names the value's kind and the column, for example "can't scan Blob type into column
// name".
Error WrongKind(const Value& value, const Column& column) {
  return Error(fmt::format("can't scan {} type into column {}", KindName(value), column.name));
}

// The whole text must parse, so "12x" and "" give nullopt; std::from_chars also refuses leading
// whitespace and a leading '+'.
template <class Number>
std::optional<Number> Parse(const std::string& text) {
  Number number{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

Value GetInteger(const pb::Message& m, const pb::Reflection& r, const FD& f) {
  switch (f.cpp_type()) {
    case FD::CPPTYPE_INT32:
      return std::int64_t{r.GetInt32(m, &f)};
    case FD::CPPTYPE_INT64:
      return r.GetInt64(m, &f);
    case FD::CPPTYPE_UINT32:
      return std::int64_t{r.GetUInt32(m, &f)};
    case FD::CPPTYPE_UINT64:  // SQLite integers are signed: the bits are kept
      // Example: the largest uint64 is stored as -1, and SetInteger's bit_cast turns it back into
      // the same bits.
      return std::bit_cast<std::int64_t>(r.GetUInt64(m, &f));
    case FD::CPPTYPE_ENUM:
      return std::int64_t{r.GetEnumValue(m, &f)};
    default:
      // Any other C++ type, such as bool or string, gives null.
      return std::monostate{};
  }
}

void SetInteger(pb::Message& m, const pb::Reflection& r, const FD& f, std::int64_t v) {
  switch (f.cpp_type()) {
    case FD::CPPTYPE_INT32:
      // The narrowing wraps modulo 2^32, so 4294967297 becomes 1.
      return r.SetInt32(&m, &f, static_cast<std::int32_t>(v));
    case FD::CPPTYPE_INT64:
      return r.SetInt64(&m, &f, v);
    case FD::CPPTYPE_UINT32:
      return r.SetUInt32(&m, &f, static_cast<std::uint32_t>(v));
    case FD::CPPTYPE_UINT64:
      return r.SetUInt64(&m, &f, std::bit_cast<std::uint64_t>(v));
    case FD::CPPTYPE_ENUM:
      return r.SetEnumValue(&m, &f, static_cast<int>(v));
    default:
      return;
  }
}

Result<std::int64_t> AsInteger(const Value& value, const Column& column) {
  if (auto* i = std::get_if<std::int64_t>(&value)) return *i;
  // A double is accepted only when it is whole and finite: 3.0 gives 3 and 3.5 is refused. The
  // isfinite test is needed because trunc of infinity equals infinity.
  if (auto* d = std::get_if<double>(&value); d && std::trunc(*d) == *d && std::isfinite(*d)) {
    return static_cast<std::int64_t>(*d);
  }
  if (auto* s = std::get_if<std::string>(&value)) {
    if (auto parsed = Parse<std::int64_t>(*s)) return *parsed;
  }
  return Fail(WrongKind(value, column));
}

Result<double> AsReal(const Value& value, const Column& column) {
  if (auto* d = std::get_if<double>(&value)) return *d;
  // Integers above 2^53 can lose precision here.
  if (auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  if (auto* s = std::get_if<std::string>(&value)) {
    if (auto parsed = Parse<double>(*s)) return *parsed;
  }
  return Fail(WrongKind(value, column));
}

Result<std::string> AsText(const Value& value, const Column& column) {
  if (auto* s = std::get_if<std::string>(&value)) return *s;
  // A text column also takes a blob's bytes, an integer as decimal text, and a double as fmt's
  // shortest round-trip form, so 0.5 becomes "0.5".
  if (auto* b = std::get_if<Blob>(&value)) return b->bytes;
  if (auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&value)) return fmt::format("{}", *d);
  return Fail(WrongKind(value, column));
}

// Identifiers and flags are generated classes here; a message of another pool (dynamic) takes
// the same value through its wire form, which the two share.
template <class T>
T Read(const pb::Message& message, const FD& field) {
  const pb::Message& sub = message.GetReflection()->GetMessage(message, &field);
  if (auto* generated = pb::DynamicCastToGenerated<T>(&sub)) return *generated;
  T copy;
  copy.ParseFromString(sub.SerializeAsString());
  return copy;
}
template <class T>
Status Scan(pb::Message& message, const FD& field, const Value& value,
            Status (*scan)(const Value&, T&)) {
  pb::Message* sub = message.GetReflection()->MutableMessage(&message, &field);
  if (auto* generated = pb::DynamicCastToGenerated<T>(sub)) return scan(value, *generated);
  T copy;
  Status scanned = scan(value, copy);
  // The copy is written back even when the scan failed. For a flag this stores false, because
  // ScanFlag clears v first.
  sub->ParseFromString(copy.SerializeAsString());
  return scanned;
}

Status SetValue(pb::Message& m, const Column& column, const Value& value) {
  const FD& f = *column.field;
  const pb::Reflection& r = *m.GetReflection();
  // Each ColumnKind has a case and there is no default, so a kind outside the enum falls through
  // to an empty status.
  switch (column.kind) {
    case ColumnKind::kInteger: {
      auto v = AsInteger(value, column);
      if (!v) return Fail(v.error());
      SetInteger(m, r, f, *v);
      return {};
    }
    case ColumnKind::kReal: {
      auto v = AsReal(value, column);
      if (!v) return Fail(v.error());
      // A real column may back a float field, in which case the double is narrowed to float.
      if (f.cpp_type() == FD::CPPTYPE_FLOAT) {
        r.SetFloat(&m, &f, static_cast<float>(*v));
      } else {
        r.SetDouble(&m, &f, *v);
      }
      return {};
    }
    case ColumnKind::kText:
    case ColumnKind::kBlob: {
      auto v = AsText(value, column);
      if (!v) return Fail(v.error());
      // Blob columns use SetString as well, the setter protobuf uses for bytes fields.
      r.SetString(&m, &f, std::move(*v));
      return {};
    }
    case ColumnKind::kBoolean: {
      // Booleans come only from integers, and any non-zero integer is true; the text "1" is
      // refused.
      auto* i = std::get_if<std::int64_t>(&value);
      if (!i) return Fail(WrongKind(value, column));
      r.SetBool(&m, &f, *i != 0);
      return {};
    }
    case ColumnKind::kObjectId:
      return Scan<objectid::ObjectId>(m, f, value, ScanObjectId);
    case ColumnKind::kFlag:
      return Scan<cbool::ConvertibleBoolean>(m, f, value, ScanFlag);
  }
  return {};
}

}  // namespace

Value Get(const pb::Message& m, const Column& column) {
  const FD& f = *column.field;
  const pb::Reflection& r = *m.GetReflection();
  switch (column.kind) {
    case ColumnKind::kInteger:
      return GetInteger(m, r, f);
    case ColumnKind::kReal:
      return f.cpp_type() == FD::CPPTYPE_FLOAT ? double{r.GetFloat(m, &f)} : r.GetDouble(m, &f);
    case ColumnKind::kText:
      return r.GetString(m, &f);
    case ColumnKind::kBlob:
      return Blob{r.GetString(m, &f)};
    case ColumnKind::kBoolean:
      return std::int64_t{r.GetBool(m, &f)};
    case ColumnKind::kObjectId: {
      Value id = ObjectIdValue(Read<objectid::ObjectId>(m, f));
      // When the id's hex text is empty and the column allows it, the value becomes null instead
      // of empty text.
      if (column.null_when_absent && std::get<std::string>(id).empty()) return std::monostate{};
      return id;
    }
    case ColumnKind::kFlag:
      return FlagValue(Read<cbool::ConvertibleBoolean>(m, f));
  }
  return std::monostate{};
}

// There is one value per column, in table.columns order, so each position matches its column.
std::vector<Value> Row(const pb::Message& message, const TableDescription& table) {
  std::vector<Value> row;
  row.reserve(table.columns.size());
  for (const Column& column : table.columns) row.push_back(Get(message, column));
  return row;
}

Status Set(pb::Message& message, const Column& column, const Value& value) {
  // Null clears the field, so it reads back as the field's default. Because this test comes first,
  // the As* helpers never see null from here.
  if (std::holds_alternative<std::monostate>(value)) {
    message.GetReflection()->ClearField(&message, column.field);
    return {};
  }
  if (auto set = SetValue(message, column, value); !set) {
    return Fail(set.error().wrap("column " + column.name));
  }
  return {};
}

bool HasKey(const pb::Message& record, const TableDescription& table) {
  // A table without a key column never counts a record as keyed.
  if (!table.key) return false;
  Value key = Get(record, *table.key);
  // The key counts only as non-empty text or a non-zero integer. An empty object id, or one turned
  // into null by null_when_absent, gives false.
  if (auto* text = std::get_if<std::string>(&key)) return !text->empty();
  if (auto* number = std::get_if<std::int64_t>(&key)) return *number != 0;
  return false;
}

Value DatabaseValue(const pb::Message& value) {
  // Only generated messages of these two types convert; any other message gives null.
  if (auto* id = pb::DynamicCastToGenerated<objectid::ObjectId>(&value)) return ObjectIdValue(*id);
  if (auto* flag = pb::DynamicCastToGenerated<cbool::ConvertibleBoolean>(&value)) {
    return FlagValue(*flag);
  }
  return std::monostate{};
}

Value ObjectIdValue(const objectid::ObjectId& id) { return objectid::Hex(id); }

Value FlagValue(const cbool::ConvertibleBoolean& flag) { return std::int64_t{flag.v()}; }

// Only text is accepted, and ptypes::DecodeHex decides the outcome, writing the bytes into the id.
Status ScanObjectId(const Value& value, objectid::ObjectId& id) {
  auto* text = std::get_if<std::string>(&value);
  if (!text) {
    return Fail(fmt::format("can't scan {} type into *ObjectId type", KindName(value)));
  }
  return ptypes::DecodeHex(*text, *id.mutable_id());
}

Status ScanFlag(const Value& value, cbool::ConvertibleBoolean& flag) {
  // Clearing v first means a refused value leaves the flag false.
  flag.set_v(false);
  auto* number = std::get_if<std::int64_t>(&value);
  if (!number) {
    return Fail(fmt::format("can't scan {} type into *ConvertibleBoolean type", KindName(value)));
  }
  // Only exactly 1 is true, so 2 gives false; a kBoolean column instead treats any non-zero
  // integer as true.
  flag.set_v(*number == 1);
  return {};
}

}  // namespace pellar::schema
