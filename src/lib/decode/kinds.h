#pragma once
// The decoder's parameter records in words, for the list of commands: each key with the kind
// of value Decode takes there.

#include <concepts>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/decode/decode.h"

namespace pellar::decode {

// Specialised beside a type with a converter of its own, with
//   static std::string Get();
// saying what the converter takes.
template <class T>
struct KindName {};

namespace detail {

template <class T>
concept Named = requires {
  { KindName<T>::Get() } -> std::convertible_to<std::string>;
};

}  // namespace detail

// What Decode takes for a T, in words, for the list of commands: "text", "integer", "list of
// text", "object {path: text, enabled: boolean}", and a named type's KindName.
template <class T>
std::string KindOf() {
  if constexpr (detail::Named<T>) {
    return KindName<T>::Get();
  } else if constexpr (std::same_as<T, nlohmann::json>) {
    return "any JSON value";
  } else if constexpr (detail::IsOptional<T>::value) {
    return KindOf<typename T::value_type>();
  } else if constexpr (detail::IsVector<T>::value) {
    return "list of " + KindOf<typename T::value_type>();
  } else if constexpr (detail::IsTextMap<T>::value) {
    return "object of " + KindOf<typename T::mapped_type>();
  } else if constexpr (detail::Record<T>) {
    std::string kind = "object {";
    std::apply(
        [&](const auto&... field) {
          std::string_view separator;
          ((kind += std::string(separator) + std::string(field.name) + ": " +
                    KindOf<std::remove_cvref_t<decltype(std::declval<T&>().*(field.member))>>(),
            separator = ", "),
           ...);
        },
        DecodeFields(static_cast<const T*>(nullptr)));
    return kind + "}";
  } else if constexpr (std::same_as<T, bool>) {
    return "boolean";
  } else if constexpr (std::integral<T>) {
    return "integer";
  } else if constexpr (std::floating_point<T>) {
    return "number";
  } else {
    static_assert(std::same_as<T, std::string>, "no KindName for this type: include its kind.h");
    return "text";
  }
}

// A record's keys with their kinds, in field order.
template <class T>
std::vector<std::pair<std::string, std::string>> KeysOf() {
  std::vector<std::pair<std::string, std::string>> keys;
  std::apply(
      [&](const auto&... field) {
        (keys.emplace_back(
             std::string(field.name),
             KindOf<std::remove_cvref_t<decltype(std::declval<T&>().*(field.member))>>()),
         ...);
      },
      DecodeFields(static_cast<const T*>(nullptr)));
  return keys;
}

}  // namespace pellar::decode
