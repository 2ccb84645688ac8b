#pragma once
// Moving values between a message's fields and its columns, and the database forms of
// ObjectId (its hexadecimal text) and ConvertibleBoolean (the integer 1 or 0).

#include <google/protobuf/message.h>

#include <vector>

#include "db/schema/table.h"
#include "db/schema/value.h"
#include "lib/errors/error.h"
#include "ptypes/cbool/cbool.h"
#include "ptypes/objectid/objectid.h"

namespace pellar::schema {

// The column's value in `message`. An absent identifier gives "" (NULL in a column marked
// null_when_absent), an absent flag 0.
Value Get(const google::protobuf::Message& message, const Column& column);

// Every column's value, in column order.
std::vector<Value> Row(const google::protobuf::Message& message, const TableDescription& table);

// Sets the column's field from a value read from the database. NULL leaves the field at its
// zero value (absent for identifiers and flags). A value of the wrong kind is an error.
Status Set(google::protobuf::Message& message, const Column& column, const Value& value);

// True when the record's key is set: an identifier with bytes, an integer other than 0.
bool HasKey(const google::protobuf::Message& record, const TableDescription& table);

// The database form of a loose value message (a query's condition value): an ObjectId's text
// or a ConvertibleBoolean's 1 or 0; null for a message of another type.
Value DatabaseValue(const google::protobuf::Message& value);

// Database forms of the identifier and flag messages.
Value ObjectIdValue(const objectid::ObjectId& id);
Value FlagValue(const cbool::ConvertibleBoolean& flag);
// A text is decoded as hexadecimal (the bytes before a bad character are kept, and the error
// returned); any other kind fails with "can't scan <kind> type into *ObjectId type".
Status ScanObjectId(const Value& value, objectid::ObjectId& id);
// The flag becomes false, then true for the integer 1; a kind other than integer fails with
// "can't scan <kind> type into *ConvertibleBoolean type".
Status ScanFlag(const Value& value, cbool::ConvertibleBoolean& flag);

}  // namespace pellar::schema
