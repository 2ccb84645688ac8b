#pragma once
// LibraryItem: the operations that the five library records share (identity, soft delete,
// time stamps, normalised name). Item<Record> implements them on one record, by reference.

#include <concepts>

#include "lib/utils/clock.h"
#include "lib/utils/normalize.h"
#include "ptypes/objectid/objectid.h"
#include "services/api/v1/records.h"

namespace pellar::api {

class LibraryItem {
 public:
  virtual ~LibraryItem() = default;
  // isDeleted becomes a present true; nothing else changes (time stamps included).
  virtual void Delete() = 0;
  // The identifier as 12 bytes: the first min(n, 12) bytes, zero-filled; zeros when absent.
  virtual objectid::Oid ID() const = 0;
  // normalizedName becomes Normalize(name).
  virtual void Normalize() = 0;
  // isDeleted becomes a present false.
  virtual void Restore() = 0;
  virtual void SetID(const objectid::Oid& id) = 0;
  // A newly made identifier replaces the old one; returned.
  virtual objectid::Oid SetNewID() = 0;
  virtual void SetUserID(const objectid::Oid& id) = 0;
  // lastModified becomes now (ms); dateAdded too when it is 0.
  virtual void Touch() = 0;
  // The identifier becomes absent.
  virtual void UnsetID() = 0;
};

// What the five records have in common.
template <class R>
concept Record = requires(R r) {
  r.mutable_id();
  r.mutable_userid();
  r.mutable_isdeleted();
  r.set_normalizedname(r.name());
  r.set_dateadded(r.dateadded());
  r.set_lastmodified(r.lastmodified());
};

template <Record R>
class Item final : public LibraryItem {
 public:
  explicit Item(R& record) : record_(record) {}

  void Delete() override { record_.mutable_isdeleted()->set_v(true); }
  objectid::Oid ID() const override { return objectid::OID(record_.id()); }
  void Normalize() override { record_.set_normalizedname(utils::Normalize(record_.name())); }
  void Restore() override { record_.mutable_isdeleted()->set_v(false); }
  void SetID(const objectid::Oid& id) override { *record_.mutable_id() = objectid::FromOid(id); }
  objectid::Oid SetNewID() override {
    objectid::Oid id = objectid::NewOid();
    SetID(id);
    return id;
  }
  void SetUserID(const objectid::Oid& id) override {
    *record_.mutable_userid() = objectid::FromOid(id);
  }
  void Touch() override {
    auto now = static_cast<std::uint64_t>(utils::MillisecondsNow());
    if (record_.dateadded() == 0) record_.set_dateadded(now);
    record_.set_lastmodified(now);
  }
  void UnsetID() override { record_.clear_id(); }

 private:
  R& record_;
};

}  // namespace pellar::api
