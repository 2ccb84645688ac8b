#pragma once
// Fills a record from a JSON value leniently, the way every command reads its parameters:
// keys match field names exactly or else without regard to case, members that match no field
// are ignored, a null or missing member leaves its field as it was, and scalars convert between
// kinds (see scalars.h). A record names its fields once, after its definition:
//
//   struct TracksParams { std::int64_t limit = 0; std::string search; };
//   PELLAR_FIELDS(TracksParams, limit, search);
//
// A record whose keys are not its members' names lists its fields with Fields:
//
//   inline constexpr auto DecodeFields(const Settings*) {
//     return decode::Fields(decode::Field{"cueIsPriority", &Settings::cue_is_priority});
//   }
//
// Types with a decoding of their own specialise Converter<T> with
//   static Status Convert(const nlohmann::json& value, T& out);
// or, when they hold fields of their own that errors should name, with
//   static Status Convert(const nlohmann::json& value, T& out, const Where& where);
// whose errors are answered as they are (see At and DecodeAt).
// Decode uses it at every level (fields, list elements, map values).
//
// The field list is also the record's JSON form: Encode writes every field under its key.

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/decode/scalars.h"
#include "lib/errors/error.h"

namespace pellar::decode {

template <class T>
struct Converter;  // specialised by the types that convert themselves

// One entry of a record's field list.
template <class Record, class Member>
struct Field {
  std::string_view name;
  Member Record::*member;
  bool null_when_empty = false;  // Encode writes an empty list as null
};

// How Decode treats a member of a record that it cannot convert.
struct Options {
  // False: the first such member fails the decoding. True: the member keeps the value it had
  // and the decoding goes on (for stored records, where one damaged member must not lose the
  // rest).
  bool skip_bad_members = false;
};

// Where a value sits in the input, for error texts: "settings.folders[2]".
struct Where {
  const Where* parent = nullptr;
  std::string_view name;
  std::size_t index = 0;
  bool is_index = false;
  const Options* options = nullptr;  // given at the root only
  std::string Path() const;
  // The options given at the root.
  const Options& Root() const;
};

// The error of the value at `where`: "cannot decode \"folders[2].path\": " and the reason.
Error At(const Where& where, const Error& reason);
// The member for `name`: the exact key, else one equal without regard to case; null when none.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view name);

namespace detail {

template <class T>
concept HasConverter = requires(const nlohmann::json& v, T& out) {
  { Converter<T>::Convert(v, out) } -> std::same_as<Status>;
};
template <class T>
concept HasPlacedConverter = requires(const nlohmann::json& v, T& out, const Where& where) {
  { Converter<T>::Convert(v, out, where) } -> std::same_as<Status>;
};
template <class T>
concept Record = requires {
  DecodeFields(static_cast<const T*>(nullptr));
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsTextMap : std::false_type {};
template <class T, class C, class A>
struct IsTextMap<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
Status Into(const nlohmann::json& value, T& out, const Where& where);

template <class T>
Status IntoScalar(const nlohmann::json& value, T& out) {
  if constexpr (std::same_as<T, bool>) {
    return ToBool(value, out);
  } else if constexpr (std::integral<T> && std::is_signed_v<T>) {
    std::int64_t v;
    auto ok = ToSigned(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v);
    if (ok) out = static_cast<T>(v);
    return ok;
  } else if constexpr (std::integral<T>) {
    std::uint64_t v;
    auto ok = ToUnsigned(value, std::numeric_limits<T>::max(), v);
    if (ok) out = static_cast<T>(v);
    return ok;
  } else if constexpr (std::floating_point<T>) {
    double v;
    auto ok = ToFloat(value, std::numeric_limits<T>::max(), v);
    if (ok) out = static_cast<T>(v);
    return ok;
  } else {
    static_assert(std::same_as<T, std::string>, "Decode cannot fill this type");
    return ToText(value, out);
  }
}

template <class T>
Status IntoRecord(const nlohmann::json& value, T& out, const Where& where) {
  if (!value.is_object()) return Fail(At(where, Error(Describe(value) + " is not an object")));
  Status failed;
  const bool skip = where.Root().skip_bad_members;
  // One field; false when it fails, which stops the reading unless bad members are skipped.
  auto read = [&](const auto& field) {
    const nlohmann::json* member = Member(value, field.name);
    if (!member) return true;
    auto& target = out.*(field.member);
    if (!skip) {
      failed = Into(*member, target, Where{&where, field.name});
      return failed.has_value();
    }
    auto kept = target;
    if (!Into(*member, target, Where{&where, field.name})) target = std::move(kept);
    return true;
  };
  const bool every_field_read =
      std::apply([&](const auto&... field) { return (read(field) && ...); },
                 DecodeFields(static_cast<const T*>(nullptr)));
  return every_field_read ? Status{} : failed;
}

template <class T>
Status Into(const nlohmann::json& value, T& out, const Where& where) {
  if (value.is_null()) return {};
  if constexpr (HasPlacedConverter<T>) {
    return Converter<T>::Convert(value, out, where);
  } else if constexpr (HasConverter<T>) {
    auto converted = Converter<T>::Convert(value, out);
    if (!converted) return Fail(At(where, converted.error()));
    return {};
  } else if constexpr (std::same_as<T, nlohmann::json>) {
    out = value;
    return {};
  } else if constexpr (IsOptional<T>::value) {
    if (!out) out.emplace();
    return Into(value, *out, where);
  } else if constexpr (IsVector<T>::value) {
    if (value.is_object() && value.empty()) return out.clear(), Status{};
    if (!value.is_array()) {  // a single value becomes a list of one
      out.assign(1, typename T::value_type{});
      return Into(value, out[0], Where{&where, {}, 0, true});
    }
    out.assign(value.size(), typename T::value_type{});
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto ok = Into(value[i], out[i], Where{&where, {}, i, true}); !ok) return ok;
    return {};
  } else if constexpr (IsTextMap<T>::value) {
    if (value.is_array() && value.empty()) return out.clear(), Status{};
    if (!value.is_object()) return Fail(At(where, Error(Describe(value) + " is not an object")));
    for (const auto& [key, member] : value.items())
      if (auto ok = Into(member, out[key], Where{&where, key}); !ok) return ok;
    return {};
  } else if constexpr (Record<T>) {
    return IntoRecord(value, out, where);
  } else {
    auto ok = IntoScalar(value, out);
    if (!ok) return Fail(At(where, ok.error()));
    return {};
  }
}

template <class T>
nlohmann::json From(const T& value) {
  if constexpr (std::same_as<T, nlohmann::json>) {
    return value;
  } else if constexpr (IsOptional<T>::value) {
    return value ? From(*value) : nlohmann::json();
  } else if constexpr (IsVector<T>::value) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : value) list.push_back(From(item));
    return list;
  } else if constexpr (IsTextMap<T>::value) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, item] : value) object[key] = From(item);
    return object;
  } else if constexpr (Record<T>) {
    nlohmann::json object = nlohmann::json::object();
    std::apply(
        [&](const auto&... field) {
          auto put = [&](const auto& f) {
            const auto& member = value.*(f.member);
            nlohmann::json& slot = object[std::string(f.name)];
            if constexpr (IsVector<std::remove_cvref_t<decltype(member)>>::value) {
              if (f.null_when_empty && member.empty()) return;  // stays null
            }
            slot = From(member);
          };
          (put(field), ...);
        },
        DecodeFields(static_cast<const T*>(nullptr)));
    return object;
  } else {
    return nlohmann::json(value);
  }
}

}  // namespace detail

// The field list of a record, for its DecodeFields.
template <class Record, class... Members>
constexpr auto Fields(Field<Record, Members>... fields) {
  return std::make_tuple(fields...);
}

// Fills `out` from `input` (an object, or null for no parameters at all).
template <class T>
Status Decode(const nlohmann::json& input, T& out, const Options& options = {}) {
  return detail::Into(input, out, Where{.options = &options});
}

// The JSON form of `value`: a record an object of its fields under their keys (an absent
// optional null), a list an array, a text map an object, a scalar itself.
template <class T>
nlohmann::json Encode(const T& value) {
  return detail::From(value);
}

// Fills `out` from the part `value` of an input, found at `where`: for converters of types
// with fields of their own.
template <class T>
Status DecodeAt(const nlohmann::json& value, T& out, const Where& where) {
  return detail::Into(value, out, where);
}

}  // namespace pellar::decode

// PELLAR_FIELDS(Type, field, ...): the field list of a record for Decode, written in the
// record's namespace right after it. Each field is looked up under its member's name.
#define PELLAR_FIELDS(Type, ...)                                         \
  [[maybe_unused]] inline constexpr auto DecodeFields(const Type*) {     \
    return ::pellar::decode::Fields<Type>(                               \
        PELLAR_DECODE_FOR_EACH(PELLAR_DECODE_FIELD, Type, __VA_ARGS__)); \
  }                                                                      \
  static_assert(true)

#define PELLAR_DECODE_FIELD(Type, name) \
  ::pellar::decode::Field<Type, decltype(Type::name)> { #name, &Type::name }

// A bounded preprocessor loop (up to 256 fields): macro(Type, a), macro(Type, b), ...
#define PELLAR_DECODE_PARENS ()
#define PELLAR_DECODE_EXPAND(...) \
  PELLAR_DECODE_EXPAND3(          \
      PELLAR_DECODE_EXPAND3(PELLAR_DECODE_EXPAND3(PELLAR_DECODE_EXPAND3(__VA_ARGS__))))
#define PELLAR_DECODE_EXPAND3(...) \
  PELLAR_DECODE_EXPAND2(           \
      PELLAR_DECODE_EXPAND2(PELLAR_DECODE_EXPAND2(PELLAR_DECODE_EXPAND2(__VA_ARGS__))))
#define PELLAR_DECODE_EXPAND2(...) \
  PELLAR_DECODE_EXPAND1(           \
      PELLAR_DECODE_EXPAND1(PELLAR_DECODE_EXPAND1(PELLAR_DECODE_EXPAND1(__VA_ARGS__))))
#define PELLAR_DECODE_EXPAND1(...) __VA_ARGS__
#define PELLAR_DECODE_FOR_EACH(macro, Type, ...) \
  __VA_OPT__(PELLAR_DECODE_EXPAND(PELLAR_DECODE_FOR_EACH_STEP(macro, Type, __VA_ARGS__)))
#define PELLAR_DECODE_FOR_EACH_STEP(macro, Type, first, ...) \
  macro(Type, first)                                         \
      __VA_OPT__(, PELLAR_DECODE_FOR_EACH_AGAIN PELLAR_DECODE_PARENS(macro, Type, __VA_ARGS__))
#define PELLAR_DECODE_FOR_EACH_AGAIN() PELLAR_DECODE_FOR_EACH_STEP
