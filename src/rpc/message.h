#pragma once
// The messages of the WebSocket channel: a reply or push {uuid, cmd, data, error} as text.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

namespace pellar::rpc {

// A command's result or a push's payload; none (nullopt) is left out of the message, while
// false, 0, null or an empty list is written. It holds a JSON value, or the text of one written
// already (Text, as of an ordered_json's DumpJson; an ordered_json given as a value is sorted
// as any nlohmann::json), which the message takes as it is, members in the order
// written; reading it as a value reads that text once and keeps it, so a Data holding a text
// is read as a value by one thread at a time (writing it is free). Changing the value through
// a non-const access drops the text.
class Data {
 public:
  Data() = default;
  Data(std::nullopt_t) {}  // NOLINT: none, as std::optional
  // Data{{...}} and Data{value} hold that value, as std::optional does, not a list of it.
  Data(nlohmann::json value) : value_(std::move(value)) {}  // NOLINT: a value
  template <class T>
  requires(!std::same_as<std::remove_cvref_t<T>, Data> &&
           !std::same_as<std::remove_cvref_t<T>, std::nullopt_t> &&
           !std::same_as<std::remove_cvref_t<T>, nlohmann::json> &&
           std::is_constructible_v<nlohmann::json, T>) Data(T&& value)
      : value_(std::forward<T>(value)) {}  // NOLINT: a value, as std::optional

  // One JSON value's text as DumpJson writes it (no blanks, valid UTF-8); its object members
  // stay in the order they are written in.
  static Data Text(std::string text);

  bool has_value() const { return value_.has_value() || text_.has_value(); }
  explicit operator bool() const { return has_value(); }
  // The value; it must be there.
  nlohmann::json& operator*();
  const nlohmann::json& operator*() const;
  nlohmann::json* operator->() { return &**this; }
  const nlohmann::json* operator->() const { return &**this; }
  nlohmann::json& value() { return **this; }
  const nlohmann::json& value() const { return **this; }

  // Appends the value's text as DumpJson writes it.
  void AppendTo(std::string& out) const;
  // The text it holds, taken out: none once it has been read as a value, or for a value.
  std::optional<std::string> TakeText() &&;

  friend bool operator==(const Data& a, const Data& b);

 private:
  void Read() const;  // the text into the value, keeping the text

  mutable std::optional<nlohmann::json> value_;
  std::optional<std::string> text_;  // what is written, while the value is not changed
};

// A reply or push. Empty texts and no data are left out on the wire.
struct Message {
  std::string uuid;
  std::string cmd;
  Data data;
  std::string error;
};

// The JSON text of a message, members in the order uuid, cmd, data, error. Text that is not
// valid UTF-8 (file names, legacy tags) is written with replacement characters, so encoding
// never fails and no reply is lost to it.
std::string Encode(std::string_view uuid, std::string_view cmd, const Data& data,
                   std::string_view error);
// The same, written around the text that `data` holds (a page of records): the reply costs that
// text once, not a copy beside it.
std::string Encode(std::string_view uuid, std::string_view cmd, Data&& data,
                   std::string_view error);
inline std::string Encode(const Message& m) { return Encode(m.uuid, m.cmd, m.data, m.error); }

// `value` as JSON text with invalid UTF-8 replaced (see Encode).
std::string DumpJson(const nlohmann::json& value);
std::string DumpJson(const nlohmann::ordered_json& value);

}  // namespace pellar::rpc
