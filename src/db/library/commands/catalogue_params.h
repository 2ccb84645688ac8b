#pragma once
// Parameter records that several catalogue commands take.

#include <vector>

#include "lib/decode/decode.h"
#include "ptypes/objectid/objectid.h"

namespace pellar::library {

struct IdParams {
  objectid::ObjectId id;
};
PELLAR_FIELDS(IdParams, id);

// "mergeArtists", "mergeAlbums": the sources go into the destination.
struct MergeParams {
  objectid::ObjectId dst;
  std::vector<objectid::ObjectId> src;
};
PELLAR_FIELDS(MergeParams, dst, src);

}  // namespace pellar::library
