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

// For the JSON forms that the interface reads differently (the upload queue's rows).
struct WriteOptions {
  // A 64-bit "id" as a decimal text, which a JavaScript reader does not round.
  bool id_as_text = false;
  // A 64-bit field of the column type "datetime" (Unix nanoseconds) as an RFC 3339 text in UTC
  // with the fraction's trailing zeros dropped ("2023-11-14T22:13:20.25Z"), left out when 0.
  bool time_stamps_as_text = false;
  // The text nlohmann::ordered_json writes for the document this text reads into, byte for
  // byte, so that a document's text can be written without the document and a document read
  // from it writes it again unchanged: each real as the number read back from its text (100.0
  // is 100), and backspace and form feed escaped short. Applies inside the messages too.
  bool document_form = false;
};

// Appends the message's JSON object to `out`. Fails on a value that has no JSON form
// (a non-finite double, a bytes or map field); `out` then holds a partial text. The options
// apply to the message's own fields, not to those of the messages inside it.
Status Append(const google::protobuf::Message& message, std::string& out,
              const WriteOptions& options = {});
Result<std::string> Write(const google::protobuf::Message& message,
                          const WriteOptions& options = {});

// Reads a JSON object into the message, field by field over what it holds already.
Status Read(std::string_view text, google::protobuf::Message& message);
Status Read(const nlohmann::json& value, google::protobuf::Message& message);

}  // namespace pellar::protojson
