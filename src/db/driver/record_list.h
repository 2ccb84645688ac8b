#pragma once
// A destination list of records of one type, filled by Find and Raw.

#include <vector>

#include <google/protobuf/message.h>

namespace pellar::driver {

using Record = google::protobuf::Message;

class RecordList {
 public:
  virtual ~RecordList() = default;
  // A record of the list's type (names the table).
  virtual const Record& Prototype() const = 0;
  virtual void Clear() = 0;
  // Appends a default record and returns it for filling.
  virtual Record& Add() = 0;
};

// A RecordList over a vector of generated messages: ListOf<Track> list(tracks).
template <class T>
class ListOf final : public RecordList {
 public:
  explicit ListOf(std::vector<T>& records) : records_(records) {}
  const Record& Prototype() const override { return T::default_instance(); }
  void Clear() override { records_.clear(); }
  Record& Add() override { return records_.emplace_back(); }

 private:
  std::vector<T>& records_;
};

}  // namespace pellar::driver
