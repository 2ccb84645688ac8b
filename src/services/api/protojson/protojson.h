#pragma once
// The JSON form of our protocol-buffer messages (library records, queued cloud requests),
// driven by their descriptors. It is not protobuf's own JSON mapping:
// - every field is written, in field order, under its JSON name (the field's name here);
// - absent messages are null; an ObjectId is a string of lower-case hexadecimal digits and a
//   ConvertibleBoolean is true or false; a repeated field is an array ([] when empty);
// - 64-bit integers are plain numbers.
// Reading accepts what writing gives, upper-case hexadecimal digits, and the lenient
// ConvertibleBoolean tokens (1, 0, true, false); unknown keys are skipped, a null leaves a
// scalar field as it was and clears a message or list field.

#include <google/protobuf/message.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace pellar::protojson {

// Appends the message's JSON object to `out`. Fails on a value that has no JSON form
// (a non-finite double, a bytes or map field); `out` then holds a partial text.
Status Append(const google::protobuf::Message& message, std::string& out);
Result<std::string> Write(const google::protobuf::Message& message);

// Reads a JSON object into the message, field by field over what it holds already.
Status Read(std::string_view text, google::protobuf::Message& message);
Status Read(const nlohmann::json& value, google::protobuf::Message& message);

}  // namespace pellar::protojson
