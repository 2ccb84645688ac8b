/*
 * Turns column cells and protobuf messages into driver Values: FromMessage converts the message to
 * its database cell first, and FromCell maps each cell alternative to the matching Value, with a
 * blob taken by its bytes.
 */
#include "db/driver/value.h"

#include "db/schema/columns.h"

namespace pellar::driver {

Value Value::FromCell(const schema::Value& cell) {
  struct Visitor {
    Value operator()(std::monostate) const { return Value(); }
    Value operator()(int64_t number) const { return Value(number); }
    Value operator()(double number) const { return Value(number); }
    Value operator()(const std::string& text) const { return Value(text); }
    Value operator()(const schema::Blob& blob) const { return Value(blob.bytes); }
  };
  return std::visit(Visitor{}, cell);
}

Value Value::FromMessage(const google::protobuf::Message& message) {
  return FromCell(schema::DatabaseValue(message));
}

}  // namespace pellar::driver
