#pragma once
// The JSON form of an upload row, as the interface shows it.

#include <nlohmann/json.hpp>

#include "db/library/queues.pb.h"

namespace pellar::library {

// Keys in lower camel case, in field order; "id" is written as a string, and "timestamp" (RFC 3339
// in UTC with the fraction's trailing zeros dropped) is left out when the row has no time.
nlohmann::ordered_json UploadItemJSON(const UploadItem& item);

}  // namespace pellar::library
