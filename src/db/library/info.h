#pragma once
// The metadata of one uploaded audio file as library records, as the metadata reader gives it;
// the import of an uploaded file (Library::Write) reads these fields.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/error.h"
#include "services/api/v1/records.h"

namespace pellar::library {

struct Info {
  api::Artist artist;
  api::Album album;
  std::vector<api::Track> tracks;  // one per CUE sheet entry for a divided file
  std::string file_item_id;        // the cloud file item of the uploaded file
  std::string format;
};

// How the upload run of one queue row ended: the records to import, or its failure.
struct UploadOutcome {
  int64_t row_id = 0;
  std::optional<Info> info;
  std::optional<Error> failure;
};

}  // namespace pellar::library
