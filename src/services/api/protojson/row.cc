/*
 * Writes a database row straight as the JSON object the record writer would give for the record
 * filled from that row, in the plain or document form. For binds each member, in the writer's
 * order, once to its column and to the position of its cell in the row it is given. Every row
 * passed to Append must therefore hold its cells in the same places. Append formats the common
 * cell kinds directly; any other cell is set into a scratch record, written from there through
 * AppendMember and cleared again.
 */
#include "services/api/protojson/row.h"

#include <bit>

#include "db/schema/columns.h"
#include "services/api/protojson/format.h"

namespace pellar::protojson {
namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;
using Kind = schema::Cells::Kind;

// Whether the text is what the writer gives for the identifier it decodes into: its bytes'
// lower-case hexadecimal digits.
bool IsLowerHex(std::string_view text) {
  // Odd lengths and upper-case digits fail, so such text takes the slow way through the record.
  if (text.size() % 2 != 0) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The integer as the field holds it once set from it (schema::Set narrows it to the field).
bool AppendInteger(const FD& field, int64_t value, std::string& out) {
  switch (field.cpp_type()) {
    case FD::CPPTYPE_INT32:
      // Narrowed as the field would hold it: 4294967297 in an int32 field is written as 1, and -1
      // in a uint64 field as 18446744073709551615.
      AppendNumber(static_cast<int32_t>(value), out);
      return true;
    case FD::CPPTYPE_INT64:
      AppendNumber(value, out);
      return true;
    case FD::CPPTYPE_UINT32:
      AppendNumber(static_cast<uint32_t>(value), out);
      return true;
    case FD::CPPTYPE_UINT64:
      AppendNumber(std::bit_cast<uint64_t>(value), out);
      return true;
    default:  // an enum keeps only the values it declares
      return false;
  }
}

}  // namespace

Result<RowWriter> RowWriter::For(const pb::Descriptor& message, const schema::Cells& row,
                                 const WriteOptions& options) {
  // The text forms of ids and time stamps are refused.
  if (options.id_as_text || options.time_stamps_as_text)
    return Fail("rows are written in the plain or the document form only");
  auto table = schema::Describe(message);
  if (!table) return Fail(table.error());
  // Only compiled-in types have a prototype to make the scratch record from.
  const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(&message);
  if (prototype == nullptr) return Fail("no record type " + message.full_name());
  RowWriter writer;
  writer.document_ = options.document_form;
  writer.scratch_.reset(prototype->New());
  // -1 and null mark a field with no cell in this row.
  std::vector<int> cell_of(message.field_count(), -1);
  std::vector<const schema::Column*> column_of(message.field_count(), nullptr);
  for (int i = 0; i < row.Count(); ++i) {
    // Cells are matched to columns by name, and a cell with no column is never written.
    if (const schema::Column* column = (*table)->Find(row.Name(i))) {
      cell_of[column->field->index()] = i;
      column_of[column->field->index()] = column;
    }
  }
  for (const FieldInfo* field : Members(InfoOf(message))) {
    const int index = field->field->index();
    writer.members_.push_back({field, column_of[index], cell_of[index]});
  }
  return writer;
}

Status RowWriter::Append(const schema::Cells& row, std::string& out) {
  out.push_back('{');
  bool first = true;
  for (const Member& member : members_) {
    if (!first) out.push_back(',');
    first = false;
    out += member.field->key;
    const FD& field = *member.field->field;
    // Such a field is written as an empty record holds it: its default, null or [].
    if (member.column == nullptr) {  // scratch_ holds no value but while one is written
      if (Status written = AppendMember(*scratch_, *member.field, out, document_); !written)
        return written;
      continue;
    }
    const Kind kind = row.KindOf(member.cell);
    // A null cell on a scalar field falls through to the record instead.
    if (kind == Kind::kNull && member.field->kind != FieldKind::kScalar) {
      out += "null";  // an absent identifier or flag
      continue;
    }
    switch (member.column->kind) {
      case schema::ColumnKind::kText:
        if (kind == Kind::kText) {
          AppendString(row.Bytes(member.cell), out, document_);
          continue;
        }
        break;
      case schema::ColumnKind::kInteger:
        if (kind == Kind::kInteger && AppendInteger(field, row.Integer(member.cell), out)) continue;
        break;
      case schema::ColumnKind::kReal:
        if (kind == Kind::kReal) {
          // A float field's value is narrowed first, so the shortest text written is the float's,
          // as the record would hold it.
          const double value = row.Real(member.cell);
          Status written = field.cpp_type() == FD::CPPTYPE_FLOAT
                               ? AppendReal(static_cast<float>(value), out, document_)
                               : AppendReal(value, out, document_);
          if (!written) return FieldFailed(*member.field, written.error());
          continue;
        }
        break;
      case schema::ColumnKind::kBoolean:
        if (kind == Kind::kInteger) {
          // A boolean column counts any nonzero integer as true, while a flag below takes only 1.
          out += row.Integer(member.cell) != 0 ? "true" : "false";
          continue;
        }
        break;
      case schema::ColumnKind::kObjectId:
        if (kind == Kind::kText) {
          if (const std::string_view digits = row.Bytes(member.cell); IsLowerHex(digits)) {
            out.push_back('"');
            out += digits;
            out.push_back('"');
            continue;
          }
        }
        break;
      case schema::ColumnKind::kFlag:
        if (kind == Kind::kInteger) {
          out += row.Integer(member.cell) == 1 ? "true" : "false";
          continue;
        }
        break;
      // Blobs always go through the record.
      case schema::ColumnKind::kBlob:
        break;
    }
    // Any other cell through the record it would fill.
    Status written = schema::Set(*scratch_, *member.column, row.Copy(member.cell));
    if (written) written = AppendMember(*scratch_, *member.field, out, document_);
    // Cleared even on failure, so the scratch record stays empty for the next member and the next
    // row.
    scratch_->GetReflection()->ClearField(scratch_.get(), &field);
    if (!written) return written;
  }
  out.push_back('}');
  return {};
}

}  // namespace pellar::protojson
