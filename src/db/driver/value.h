#pragma once
// A value bound to a placeholder of a query, already in its database form (the value rules):
// NULL, a 64-bit integer (booleans as 1 or 0), a real, a text, or a list of values.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <google/protobuf/message.h>

#include "db/schema/value.h"

namespace pellar::driver {

class Value {
 public:
  using List = std::vector<Value>;
  using Data = std::variant<std::monostate, int64_t, double, std::string, List>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool flag) : data_(int64_t{flag ? 1 : 0}) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) Value(T number) : data_(static_cast<int64_t>(number)) {}
  Value(double number) : data_(number) {}
  Value(std::string text) : data_(std::move(text)) {}
  Value(std::string_view text) : data_(std::string(text)) {}
  Value(const char* text) : data_(std::string(text)) {}
  Value(List list) : data_(std::move(list)) {}
  template <class T>
  Value(const std::vector<T>& list) : data_(List(list.begin(), list.end())) {}
  // An identifier or flag message (ObjectId: its 24-digit text; ConvertibleBoolean: 1 or 0);
  // an absent one (null) has the form of its type's default: "" or 0.
  template <std::derived_from<google::protobuf::Message> M>
  Value(const M* message) : Value(FromMessage(message ? *message : M::default_instance())) {}
  template <std::derived_from<google::protobuf::Message> M>
  Value(const M& message) : Value(FromMessage(message)) {}
  // A column value read or written by the table description.
  static Value FromCell(const schema::Value& cell);

  const Data& data() const { return data_; }
  bool is_null() const { return std::holds_alternative<std::monostate>(data_); }
  bool is_list() const { return std::holds_alternative<List>(data_); }
  const List* list() const { return std::get_if<List>(&data_); }
  const std::string* text() const { return std::get_if<std::string>(&data_); }

  bool operator==(const Value&) const = default;

 private:
  static Value FromMessage(const google::protobuf::Message& message);

  Data data_;
};

}  // namespace pellar::driver
