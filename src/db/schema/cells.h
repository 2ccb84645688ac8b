#pragma once
// A result row read in place, cell by cell, without a record: what a writer that needs only
// the row's values (a reply's JSON) reads instead of decoding the row into a message.

#include <cstdint>
#include <string>
#include <string_view>

#include "db/schema/value.h"

namespace pellar::schema {

class Cells {
 public:
  enum class Kind { kNull, kInteger, kReal, kText, kBlob };

  virtual ~Cells() = default;
  virtual int Count() const = 0;
  // The result column's name, as a record is filled by it.
  virtual std::string_view Name(int column) const = 0;
  virtual Kind KindOf(int column) const = 0;
  virtual int64_t Integer(int column) const = 0;
  virtual double Real(int column) const = 0;
  // A text's or a blob's bytes, valid while the row is current.
  virtual std::string_view Bytes(int column) const = 0;

  // The cell as a value of its own kind, copied.
  Value Copy(int column) const {
    switch (KindOf(column)) {
      case Kind::kInteger:
        return Integer(column);
      case Kind::kReal:
        return Real(column);
      case Kind::kText:
        return std::string(Bytes(column));
      case Kind::kBlob:
        return Blob{std::string(Bytes(column))};
      case Kind::kNull:
        break;
    }
    return std::monostate{};
  }
};

}  // namespace pellar::schema
