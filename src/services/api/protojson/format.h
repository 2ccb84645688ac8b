#pragma once
// The writer's own pieces, shared by the record writer (write.cc) and the row writer (row.h)
// so that both give one text: the members' order, each member's value and the formatting of
// the values.

#include <google/protobuf/message.h>

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.h"
#include "services/api/protojson/fields.h"
#include "services/api/protojson/protojson.h"

namespace pellar::protojson {

// The members of the message type in the order the writer writes them, in either form.
const std::vector<const FieldInfo*>& Members(const MessageInfo& info);

// The member's value (not its key) as the writer writes it from the message; a failure names
// the field.
Status AppendMember(const google::protobuf::Message& message, const FieldInfo& field,
                    std::string& out, bool document);
// A failure of the field's value, named as AppendMember names it.
Status FieldFailed(const FieldInfo& field, const Error& error);

// A JSON string; bytes that are not UTF-8 become U+FFFD so the text stays valid JSON. In the
// document form backspace and form feed are written short, as nlohmann::json writes them.
void AppendString(std::string_view s, std::string& out, bool document);

template <class Number>
void AppendNumber(Number n, std::string& out) {
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
  out.append(buffer, end);
}

// Shortest text that reads back as the same value of its own width (double or float). In the
// document form, the number nlohmann::json reads from that text, as it writes it: an integer
// when the text is one that fits 64 bits ("-0" is 0), else the double. Fails on a value that
// is not finite.
template <class Real>
Status AppendReal(Real d, std::string& out, bool document);

}  // namespace pellar::protojson
