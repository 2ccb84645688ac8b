#pragma once
// The metadata of one uploaded audio file as library records, as the metadata reader gives it;
// the import of an uploaded file (Library::Write) reads these fields.

#include <string>
#include <vector>

#include "services/api/v1/records.h"

namespace pellar::library {

struct Info {
  api::Artist artist;
  api::Album album;
  std::vector<api::Track> tracks;  // one per CUE sheet entry for a divided file
  std::string file_item_id;        // the cloud file item of the uploaded file
  std::string format;
};

}  // namespace pellar::library
