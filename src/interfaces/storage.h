#pragma once
// The two storage interfaces: a store of one whole record, and a store of values under
// text keys. Records travel as JSON values; each implementation picks its byte encoding.

#include <nlohmann/json.hpp>
#include <string_view>

#include "lib/errors/error.h"

namespace pellar::interfaces {

// A store of one whole object.
class Storage {
 public:
  virtual ~Storage() = default;
  virtual Status Close() = 0;
  // The stored record; an error when there is none or it cannot be decoded.
  virtual Result<nlohmann::json> Read() = 0;
  // Replaces the stored record with `object`.
  virtual Status Write(const nlohmann::json& object) = 0;
};

// A store of values under text keys.
class KVStorage {
 public:
  virtual ~KVStorage() = default;
  virtual Status Close() = 0;
  // Removing a key that is not stored succeeds.
  virtual Status Delete(std::string_view key) = 0;
  virtual Status DeleteAll() = 0;
  // The value under `key`; an error (code kNotFound) when nothing is stored there.
  virtual Result<nlohmann::json> Read(std::string_view key) = 0;
  virtual Status Write(std::string_view key, const nlohmann::json& value) = 0;
};

}  // namespace pellar::interfaces
