#include "db/library/upload_item_json.h"

#include "services/api/protojson/protojson.h"

namespace pellar::library {

nlohmann::ordered_json UploadItemJSON(const UploadItem& item) {
  // An upload row has no field without a JSON form, so writing it cannot fail.
  auto text = protojson::Write(item, {.id_as_text = true, .time_stamps_as_text = true});
  if (!text) return nlohmann::ordered_json::object();
  auto json = nlohmann::ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
  return json.is_discarded() ? nlohmann::ordered_json::object() : json;
}

}  // namespace pellar::library
