#include "db/driver/value.h"

#include <google/protobuf/descriptor.h>

namespace pellar::driver {

namespace {

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

}  // namespace

Value Value::FromMessage(const google::protobuf::Message& message) {
  const auto* type = message.GetDescriptor();
  const auto* reflection = message.GetReflection();
  if (type->full_name() == "qozcloud.protobuf.ObjectId") {
    std::string scratch;
    return Hex(reflection->GetStringReference(message, type->field(0), &scratch));
  }
  if (type->full_name() == "qozcloud.protobuf.ConvertibleBoolean") {
    return reflection->GetBool(message, type->field(0));
  }
  return Value();  // no database form
}

}  // namespace pellar::driver
