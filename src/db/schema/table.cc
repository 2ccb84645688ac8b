/*
 * Builds a table description for a protocol-buffer message type, read from its descriptor and from
 * its table, column and index options. Describe keeps each description in a process-wide map
 * behind a shared mutex, and the pointers it hands out stay valid for the life of the process.
 * Build does the reading: KindOf picks each field's value form, DeclaredType gives the default
 * column type, and SnakeCase supplies the field part of a single-column index name.
 */
#include "db/schema/table.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "db/schema/options.pb.h"
#include "lib/thread/mutex.h"

namespace pellar::schema {
namespace {

namespace pb = google::protobuf;

constexpr std::string_view kObjectId = "qozcloud.protobuf.ObjectId";
constexpr std::string_view kFlag = "qozcloud.protobuf.ConvertibleBoolean";

// Repeated fields are refused before their type is looked at, so a repeated ObjectId fails too.
// String and bytes fields share CPPTYPE_STRING and are told apart by type(), and enums are stored
// as integers.
Result<ColumnKind> KindOf(const pb::FieldDescriptor& field) {
  if (field.is_repeated()) return Fail("a repeated field has no column form");
  switch (field.cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_INT32:
    case pb::FieldDescriptor::CPPTYPE_INT64:
    case pb::FieldDescriptor::CPPTYPE_UINT32:
    case pb::FieldDescriptor::CPPTYPE_UINT64:
    case pb::FieldDescriptor::CPPTYPE_ENUM:
      return ColumnKind::kInteger;
    case pb::FieldDescriptor::CPPTYPE_DOUBLE:
    case pb::FieldDescriptor::CPPTYPE_FLOAT:
      return ColumnKind::kReal;
    case pb::FieldDescriptor::CPPTYPE_BOOL:
      return ColumnKind::kBoolean;
    case pb::FieldDescriptor::CPPTYPE_STRING:
      return field.type() == pb::FieldDescriptor::TYPE_BYTES ? ColumnKind::kBlob
                                                             : ColumnKind::kText;
    case pb::FieldDescriptor::CPPTYPE_MESSAGE:
      if (field.message_type()->full_name() == kObjectId) return ColumnKind::kObjectId;
      if (field.message_type()->full_name() == kFlag) return ColumnKind::kFlag;
      return Fail("a message of type " + field.message_type()->full_name() + " has no column form");
  }
  return Fail("unknown field type");
}

std::string_view DeclaredType(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kInteger:
      return "integer";
    case ColumnKind::kReal:
      return "real";
    case ColumnKind::kText:
    case ColumnKind::kObjectId:
      return "text";
    case ColumnKind::kBlob:
      return "blob";
    case ColumnKind::kBoolean:
    case ColumnKind::kFlag:
      return "numeric";
  }
  return "";
}

Result<std::unique_ptr<TableDescription>> Build(const pb::Descriptor& message) {
  auto table = std::make_unique<TableDescription>();
  table->name = message.options().GetExtension(options::table);
  table->message = &message;
  if (table->name.empty()) return Fail("message " + message.full_name() + " has no table");
  table->columns.reserve(message.field_count());
  for (int i = 0; i < message.field_count(); ++i) {
    const pb::FieldDescriptor& field = *message.field(i);
    const pb::FieldOptions& opts = field.options();
    // Fields marked no_column get no column and are skipped before their kind is checked, so they
    // may be of any type.
    if (opts.GetExtension(options::no_column)) continue;
    auto kind = KindOf(field);
    if (!kind) return Fail(kind.error().wrap("field " + field.full_name()));
    Column column;
    column.field = &field;
    column.kind = *kind;
    column.name =
        opts.HasExtension(options::column) ? opts.GetExtension(options::column) : field.name();
    column.type = opts.HasExtension(options::column_type) ? opts.GetExtension(options::column_type)
                                                          : std::string(DeclaredType(*kind));
    // The key is chosen by column name, so a column option that names some other field "id" makes
    // that field the key.
    column.primary_key = column.name == "id";
    column.null_when_absent = opts.GetExtension(options::null_when_absent);
    if (opts.GetExtension(options::indexed)) {
      // The index is named from the table and the field name in snake case, not from the column
      // name: field normalizedName of table tracks gives idx_tracks_normalized_name.
      column.index = "idx_" + table->name + "_" + SnakeCase(field.name());
    }
    table->columns.push_back(std::move(column));
  }
  // The name map is filled only after every column is in the vector, so a reallocation cannot move
  // the views and pointers it keeps; the table sits behind a unique_ptr and does not move either.
  for (const Column& column : table->columns) {
    if (!table->by_name.emplace(column.name, &column).second) {
      return Fail("table " + table->name + " has two columns named " + column.name);
    }
    if (column.primary_key) table->key = &column;
  }
  table->auto_key = table->key && table->key->kind == ColumnKind::kInteger;
  for (const std::string& listed : message.options().GetRepeatedExtension(options::index)) {
    Index index{"idx_" + table->name, {}};
    // Splits the entry at commas, and the loop runs while from is at most the size so that the
    // name after the last comma is taken. For "artistId,normalizedName" on table albums, the index
    // becomes idx_albums_artistId_normalizedName.
    for (size_t from = 0; from <= listed.size();) {
      size_t comma = std::min(listed.find(',', from), listed.size());
      std::string column = listed.substr(from, comma - from);
      if (!table->Find(column)) {
        return Fail("index \"" + listed + "\" of table " + table->name + " names no column \"" +
                    column + "\"");
      }
      index.name += "_" + column;
      index.columns.push_back(std::move(column));
      from = comma + 1;
    }
    table->indexes.push_back(std::move(index));
  }
  return table;
}

}  // namespace

const Column* TableDescription::Find(std::string_view column) const {
  auto found = by_name.find(column);
  return found == by_name.end() ? nullptr : found->second;
}

// Lookups share a reader lock, and a miss is built with no lock held and then stored under the
// writer lock. If two threads build the same type at once, emplace keeps the first one stored. A
// failed build is not stored, so the next call tries again.
Result<const TableDescription*> Describe(const pb::Descriptor& message) {
  struct Tables {
    thread::SharedMutex mutex;
    std::unordered_map<const pb::Descriptor*, std::unique_ptr<TableDescription>> described
        GUARDED_BY(mutex);
  };
  static Tables tables;
  {
    thread::ReaderLock lock(tables.mutex);
    if (auto found = tables.described.find(&message); found != tables.described.end())
      return found->second.get();
  }
  auto built = Build(message);
  if (!built) return Fail(built.error());
  thread::WriterLock lock(tables.mutex);
  auto [entry, added] = tables.described.emplace(&message, std::move(*built));
  return entry->second.get();
}

// Each upper-case letter becomes an underscore and its lower-case form, except at the very start:
// "Id" gives "id" and "URL" gives "u_r_l".
std::string SnakeCase(std::string_view name) {
  std::string snake;
  snake.reserve(name.size() + 4);
  for (char c : name) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      if (!snake.empty()) snake.push_back('_');
      snake.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    } else {
      snake.push_back(c);
    }
  }
  return snake;
}

}  // namespace pellar::schema
