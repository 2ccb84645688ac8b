#pragma once
// The artwork edit that the update commands of artists, albums and playlists share.

#include <string>

#include "interfaces/artwork.h"

namespace pellar::library {

// Applies the interface's "artwork" value to a record's artworkHash: an empty text clears it;
// otherwise it is the path of an image, uploaded and replaced by the returned hash. A path
// that is not a regular file that opens ("invalid artwork file path") or a failed upload
// ("artwork upload error") is logged and leaves the hash as it was. `uploader` may be null
// (no artwork service). True when the hash was cleared or replaced.
bool EditArtwork(const std::string& artwork, std::string& artwork_hash,
                 interfaces::ArtworkUploader* uploader);

}  // namespace pellar::library
