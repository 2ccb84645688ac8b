#pragma once
// The JSON form of a table's rows written straight from their cells: for each row the text
// that Append gives for the record the row decodes into (schema::Set of each result column
// named like a table column, the last of a name winning), without the record. The common
// cells (a text, an integer, an identifier's lower-case digits) are written in place; any
// other cell is set in one scratch record first and written from it, so odd rows give the
// same text, or fail with the same error, as their records.
//
//   auto writer = RowWriter::For(*Track::descriptor(), first_row, {.document_form = true});
//   for each row: writer->Append(row, out);

#include <google/protobuf/message.h>

#include <memory>
#include <string>
#include <vector>

#include "db/schema/cells.h"
#include "db/schema/table.h"
#include "lib/errors/error.h"
#include "services/api/protojson/fields.h"
#include "services/api/protojson/protojson.h"

namespace pellar::protojson {

class RowWriter {
 public:
  // Maps the result columns of the row (every row of its statement has the same) to the
  // message's members. Fails for a message without a table form, and for the options that
  // write a member from more than its own value (id_as_text, time_stamps_as_text).
  static Result<RowWriter> For(const google::protobuf::Descriptor& message,
                               const schema::Cells& row, const WriteOptions& options);

  // Appends the row's JSON object.
  Status Append(const schema::Cells& row, std::string& out);

 private:
  struct Member {
    const FieldInfo* field;
    const schema::Column* column;  // null: not in the row, written at its default
    int cell;
  };
  std::vector<Member> members_;  // in the writer's order
  bool document_ = false;
  std::unique_ptr<google::protobuf::Message> scratch_;  // for the cells written through it
};

}  // namespace pellar::protojson
