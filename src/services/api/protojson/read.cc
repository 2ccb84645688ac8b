/*
 * Reads JSON into a protocol-buffer message as a stream of SAX events, without building a
 * document. The Reader keeps a stack of frames, one per open object, each holding the message
 * being filled, the field whose value comes next, and whether that value is an array's elements or
 * is to be skipped. Values under unknown keys are counted through by depth and dropped, and
 * scalars are range-checked and set through reflection. Text goes straight to nlohmann's SAX
 * parser, while an already parsed value is replayed as the same events by Walk. Either way the
 * first failure is kept in the reader's status and stops the walk.
 */
#include <fmt/format.h>

#include <limits>
#include <vector>

#include "ptypes/cbool/cbool.h"
#include "ptypes/objectid/objectid.h"
#include "services/api/protojson/fields.h"
#include "services/api/protojson/protojson.h"

namespace pellar::protojson {
namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;
using json = nlohmann::json;

// One JSON value as the reader sees it; `token` is its JSON text for the lenient readers.
struct Scalar {
  // nlohmann reports a non-negative integer as unsigned and a negative one as signed, so the
  // integer readers accept both kinds.
  enum Kind { kNull, kBool, kInteger, kUnsigned, kFloat, kString } kind;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  // Points into the parser's own string, so a Scalar is used only during the event that made it.
  std::string_view text;  // the string, or a float's token

  // The value's JSON text, for the lenient readers and error messages. A float keeps the parser's
  // token, so 1.50 stays 1.50, and a string is only wrapped in quotes.
  std::string Token() const {
    switch (kind) {
      case kNull:
        return "null";
      case kBool:
        return b ? "true" : "false";
      case kInteger:
        return std::to_string(i);
      case kUnsigned:
        return std::to_string(u);
      case kFloat:
        return std::string(text);
      case kString:
        return '"' + std::string(text) + '"';
    }
    return "";
  }
  std::string_view KindName() const {
    // Indexed by Kind, so the order must follow the enum; all three number kinds read as number.
    static constexpr std::string_view kNames[] = {"null",   "bool",   "number",
                                                  "number", "number", "string"};
    return kNames[kind];
  }
};

// Fills a message from the events of nlohmann's SAX parser (or of a walk over a parsed value).
class Reader {
 public:
  explicit Reader(pb::Message& root) : root_(root) {}

  const Status& status() const { return status_; }

  bool null() { return OnScalar({Scalar::kNull}); }
  bool boolean(bool v) { return OnScalar({.kind = Scalar::kBool, .b = v}); }
  bool number_integer(std::int64_t v) { return OnScalar({.kind = Scalar::kInteger, .i = v}); }
  bool number_unsigned(std::uint64_t v) { return OnScalar({.kind = Scalar::kUnsigned, .u = v}); }
  bool number_float(double v, const std::string& token) {
    return OnScalar({.kind = Scalar::kFloat, .d = v, .text = token});
  }
  bool string(std::string& v) { return OnScalar({.kind = Scalar::kString, .text = v}); }
  bool binary(json::binary_t&) { return Refuse("binary"); }

  // An object opens the root frame when it is the first value. Otherwise it must be the value of a
  // message field, and of a repeated one only inside its array.
  bool start_object(std::size_t = 0) {
    // Inside a skipped value only the depth is counted.
    if (skip_ > 0 || SkipsValue()) return ++skip_, true;
    if (frames_.empty()) {
      frames_.push_back({&root_, &InfoOf(*root_.GetDescriptor())});
      return true;
    }
    Frame& frame = frames_.back();
    const FieldInfo* field = frame.field;
    if (!field || field->kind != FieldKind::kMessage ||
        (field->field->is_repeated() && !frame.in_array)) {
      return Refuse("object");
    }
    const pb::Reflection& r = *frame.message->GetReflection();
    // Each object in an array adds an element, while a single sub-message is filled over what it
    // already holds.
    pb::Message* sub = field->field->is_repeated() ? r.AddMessage(frame.message, field->field)
                                                   : r.MutableMessage(frame.message, field->field);
    frames_.push_back({sub, &InfoOf(*sub->GetDescriptor())});
    return true;
  }

  bool key(std::string& name) {
    if (skip_ > 0) return true;
    Frame& frame = frames_.back();
    auto found = frame.info->by_name.find(name);
    // A repeated key is read again: a later scalar overwrites the earlier one, and a later array
    // replaces the list, since start_array clears it.
    frame.field = found == frame.info->by_name.end() ? nullptr : found->second;
    frame.skip_value = frame.field == nullptr;  // unknown keys are passed over
    return true;
  }

  bool end_object() {
    if (skip_ > 0) return EndSkipped();
    // The finished sub-message was the value of a field in the parent, which that field has now
    // had.
    frames_.pop_back();
    if (!frames_.empty()) AfterValue();
    return true;
  }

  bool start_array(std::size_t = 0) {
    if (skip_ > 0 || SkipsValue()) return ++skip_, true;
    if (frames_.empty()) return Refuse("array");
    Frame& frame = frames_.back();
    // Only a repeated field takes an array, and arrays inside arrays are refused.
    if (!frame.field->field->is_repeated() || frame.in_array) return Refuse("array");
    // The array replaces the list rather than adding to it.
    frame.message->GetReflection()->ClearField(frame.message, frame.field->field);
    frame.in_array = true;
    return true;
  }

  bool end_array() {
    if (skip_ > 0) return EndSkipped();
    // Leaving the array ends the field's value, so the next key is read normally.
    frames_.back().in_array = false;
    AfterValue();
    return true;
  }

  // Called by Walk when a value nests past kMaxDepth.
  bool TooDeep() {
    status_ = Fail("JSON value nested too deeply", ErrorCode::kInvalidArgument);
    return false;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    status_ = Fail(e.what(), ErrorCode::kInvalidArgument);
    return false;
  }

 private:
  struct Frame {
    pb::Message* message;
    const MessageInfo* info;
    const FieldInfo* field = nullptr;  // the field whose value comes next
    bool skip_value = false;
    bool in_array = false;
  };

  bool SkipsValue() const { return !frames_.empty() && frames_.back().skip_value; }

  // A value of the current field has ended (the array's, for an element).
  void AfterValue() {
    Frame& frame = frames_.back();
    if (!frame.in_array) frame.skip_value = false;
  }

  bool EndSkipped() {
    // Back at depth 0, the whole value of the unknown key has been passed over.
    if (--skip_ == 0) AfterValue();
    return true;
  }

  bool OnScalar(const Scalar& v) {
    if (skip_ > 0) return true;
    // Only a top-level scalar reaches here with no frame; anything but null is refused.
    if (frames_.empty()) {
      if (v.kind == Scalar::kNull) return true;  // null reads as nothing
      return Refuse(v.KindName());
    }
    Frame& frame = frames_.back();
    if (frame.skip_value) {
      AfterValue();
      return true;
    }
    const FD& f = *frame.field->field;
    // A repeated field outside its array takes only null, which empties the list.
    if (f.is_repeated() && !frame.in_array) {
      if (v.kind != Scalar::kNull) return Refuse(v.KindName());
      frame.message->GetReflection()->ClearField(frame.message, &f);
      return true;
    }
    Status set = SetScalar(frame, v);
    if (!set) {
      // The error is wrapped with the field's full name, and returning false stops the parse.
      status_ = Fail(set.error().wrap("field " + f.full_name()));
      return false;
    }
    AfterValue();
    return true;
  }

  Status SetScalar(Frame& frame, const Scalar& v) {
    pb::Message& m = *frame.message;
    const pb::Reflection& r = *m.GetReflection();
    const FieldInfo& info = *frame.field;
    const FD& f = *info.field;
    bool add = frame.in_array;
    // A null clears an identifier, flag or record field, but cannot be an element of a list of
    // them.
    if (info.kind != FieldKind::kScalar && v.kind == Scalar::kNull) {
      if (add) return TypeError(v, f);
      r.ClearField(&m, &f);
      return {};
    }
    switch (info.kind) {
      case FieldKind::kObjectId: {
        objectid::ObjectId id;
        // A string goes to the ObjectId reader by its content, any other value by its JSON text.
        std::string token = v.kind == Scalar::kString ? std::string(v.text) : v.Token();
        if (auto read = objectid::UnmarshalJSON(id, token); !read) return read;
        pb::Message* sub = add ? r.AddMessage(&m, &f) : r.MutableMessage(&m, &f);
        // The decoded id is written into the sub-message's first field.
        sub->GetReflection()->SetString(sub, sub->GetDescriptor()->field(0), id.id());
        return {};
      }
      case FieldKind::kFlag: {
        cbool::ConvertibleBoolean flag;
        // The flag reader sees the value's JSON text, a string with its quotes.
        if (auto read = cbool::UnmarshalJSON(flag, v.Token()); !read) return read;
        pb::Message* sub = add ? r.AddMessage(&m, &f) : r.MutableMessage(&m, &f);
        sub->GetReflection()->SetBool(sub, sub->GetDescriptor()->field(0), flag.v());
        return {};
      }
      case FieldKind::kMessage:
        return TypeError(v, f);
      case FieldKind::kScalar:
        break;
    }
    if (v.kind == Scalar::kNull) return add ? TypeError(v, f) : Status{};  // kept as it was
    switch (f.cpp_type()) {
      case FD::CPPTYPE_INT32: {
        // Range-checked against the field's width: 3000000000 arrives as unsigned, exceeds
        // INT32_MAX and fails with a type error.
        auto n = Integer(v, std::numeric_limits<std::int32_t>::min(), INT32_MAX);
        if (!n) return TypeError(v, f);
        add ? r.AddInt32(&m, &f, *n) : r.SetInt32(&m, &f, *n);
        return {};
      }
      case FD::CPPTYPE_ENUM: {
        // An enum takes only a number in int32 range; a name given as a string is refused.
        auto n = Integer(v, std::numeric_limits<std::int32_t>::min(), INT32_MAX);
        if (!n) return TypeError(v, f);
        add ? r.AddEnumValue(&m, &f, *n) : r.SetEnumValue(&m, &f, *n);
        return {};
      }
      case FD::CPPTYPE_INT64: {
        auto n = Integer(v, std::numeric_limits<std::int64_t>::min(), INT64_MAX);
        if (!n) return TypeError(v, f);
        add ? r.AddInt64(&m, &f, *n) : r.SetInt64(&m, &f, *n);
        return {};
      }
      case FD::CPPTYPE_UINT32: {
        auto n = Unsigned(v, UINT32_MAX);
        if (!n) return TypeError(v, f);
        add ? r.AddUInt32(&m, &f, *n) : r.SetUInt32(&m, &f, *n);
        return {};
      }
      case FD::CPPTYPE_UINT64: {
        auto n = Unsigned(v, UINT64_MAX);
        if (!n) return TypeError(v, f);
        add ? r.AddUInt64(&m, &f, *n) : r.SetUInt64(&m, &f, *n);
        return {};
      }
      case FD::CPPTYPE_DOUBLE:
      case FD::CPPTYPE_FLOAT: {
        double d;
        // Integers are converted to double, so an int64 beyond 2^53 is rounded; strings and bools
        // are refused.
        if (v.kind == Scalar::kFloat) {
          d = v.d;
        } else if (v.kind == Scalar::kInteger) {
          d = static_cast<double>(v.i);
        } else if (v.kind == Scalar::kUnsigned) {
          d = static_cast<double>(v.u);
        } else {
          return TypeError(v, f);
        }
        // A float field takes the double narrowed to float.
        if (f.cpp_type() == FD::CPPTYPE_FLOAT) {
          add ? r.AddFloat(&m, &f, static_cast<float>(d))
              : r.SetFloat(&m, &f, static_cast<float>(d));
        } else {
          add ? r.AddDouble(&m, &f, d) : r.SetDouble(&m, &f, d);
        }
        return {};
      }
      case FD::CPPTYPE_BOOL:
        // Only true or false; unlike a flag, 1 and 0 are refused.
        if (v.kind != Scalar::kBool) return TypeError(v, f);
        add ? r.AddBool(&m, &f, v.b) : r.SetBool(&m, &f, v.b);
        return {};
      case FD::CPPTYPE_STRING:
        // A bytes field refuses every value.
        if (v.kind != Scalar::kString || f.type() == FD::TYPE_BYTES) return TypeError(v, f);
        add ? r.AddString(&m, &f, std::string(v.text)) : r.SetString(&m, &f, std::string(v.text));
        return {};
      case FD::CPPTYPE_MESSAGE:
        break;
    }
    return TypeError(v, f);
  }

  // An unsigned value needs only the upper bound, being never negative: for int64,
  // 9223372036854775808 is one past INT64_MAX and fails.
  static std::optional<std::int64_t> Integer(const Scalar& v, std::int64_t low, std::int64_t high) {
    if (v.kind == Scalar::kInteger && v.i >= low && v.i <= high) return v.i;
    if (v.kind == Scalar::kUnsigned && v.u <= static_cast<std::uint64_t>(high)) {
      return static_cast<std::int64_t>(v.u);
    }
    return std::nullopt;
  }

  static std::optional<std::uint64_t> Unsigned(const Scalar& v, std::uint64_t high) {
    if (v.kind == Scalar::kUnsigned && v.u <= high) return v.u;
    // A negative signed value never fits: -1 for a uint32 field fails.
    if (v.kind == Scalar::kInteger && v.i >= 0 && static_cast<std::uint64_t>(v.i) <= high) {
      return static_cast<std::uint64_t>(v.i);
    }
    return std::nullopt;
  }

  static Status TypeError(const Scalar& v, const FD& f) {
    std::string type =
        f.cpp_type() == FD::CPPTYPE_MESSAGE ? f.message_type()->name() : f.type_name();
    return Fail(fmt::format("cannot read {} {} as {}", v.KindName(), v.Token(), type),
                ErrorCode::kInvalidArgument);
  }

  bool Refuse(std::string_view kind) {
    // Names the field whose value is being read, or else the root's type.
    std::string where = frames_.empty() || !frames_.back().field
                            ? root_.GetDescriptor()->full_name()
                            : "field " + frames_.back().field->field->full_name();
    status_ = Fail(fmt::format("cannot read {} into {}", kind, where), ErrorCode::kInvalidArgument);
    return false;
  }

  pb::Message& root_;
  std::vector<Frame> frames_;
  int skip_ = 0;  // depth inside a skipped object or array
  Status status_;
};

// Hands a parsed value to the reader as the parser would; deeper values than any message
// could hold are refused before the recursion grows large.
constexpr int kMaxDepth = 256;

// Replays a parsed value as the parser's events, in the same order: an object's start, then each
// key followed by its value, then its end.
bool Walk(const json& value, Reader& reader, int depth = 0) {
  if (depth > kMaxDepth) return reader.TooDeep();
  switch (value.type()) {
    case json::value_t::null:
      return reader.null();
    case json::value_t::boolean:
      return reader.boolean(value.get<bool>());
    case json::value_t::number_integer:
      return reader.number_integer(value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return reader.number_unsigned(value.get<std::uint64_t>());
    case json::value_t::number_float:
      // A parsed float has no source text left, so its token is nlohmann's own dump of it.
      return reader.number_float(value.get<double>(), value.dump());
    case json::value_t::string: {
      // Copied because the reader's callbacks take non-const strings, as the SAX interface does.
      std::string text = value.get<std::string>();
      return reader.string(text);
    }
    case json::value_t::object: {
      if (!reader.start_object(value.size())) return false;
      for (const auto& [name, item] : value.items()) {
        std::string key = name;
        if (!reader.key(key) || !Walk(item, reader, depth + 1)) return false;
      }
      return reader.end_object();
    }
    case json::value_t::array: {
      if (!reader.start_array(value.size())) return false;
      for (const json& item : value) {
        if (!Walk(item, reader, depth + 1)) return false;
      }
      return reader.end_array();
    }
    case json::value_t::binary:
    case json::value_t::discarded:
      break;
  }
  // Binary and discarded values are handed over as null.
  return reader.null();
}

}  // namespace

Status Read(std::string_view text, pb::Message& message) {
  Reader reader(message);
  bool ok = json::sax_parse(text.begin(), text.end(), &reader);
  // A stop that left no error of its own still reports the text as invalid.
  if (!ok && reader.status()) return Fail("invalid JSON", ErrorCode::kInvalidArgument);
  return reader.status();
}

Status Read(const json& value, pb::Message& message) {
  Reader reader(message);
  // Walk's result is not needed, since any failure is already in the reader's status.
  Walk(value, reader);
  return reader.status();
}

}  // namespace pellar::protojson
