/*
 * Applies an artwork path to a record's hash: it checks for a regular file, opens it as binary and
 * passes the stream to the uploader, falling back to a NullArtworkUploader when none is given.
 */
#include "db/library/artwork_edit.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "lib/log/log.h"

namespace pellar::library {

bool EditArtwork(const std::string& artwork, std::string& artwork_hash,
                 interfaces::ArtworkUploader* uploader) {
  if (artwork.empty()) {
    artwork_hash.clear();
    return true;
  }
  // Only a regular file: a folder, a device or a pipe is never read.
  std::error_code error;
  if (!std::filesystem::is_regular_file(artwork, error)) {
    log::Error("invalid artwork file path",
               {{"path", artwork}, {"error", error ? error.message() : "not a regular file"}});
    return false;
  }
  std::ifstream image(artwork, std::ios::binary);
  if (!image) {
    log::Error("invalid artwork file path", {{"path", artwork}, {"error", "cannot be opened"}});
    return false;
  }
  // The fallback uploader lives on the stack only for this call.
  interfaces::NullArtworkUploader none;
  auto hash =
      (uploader ? *uploader : static_cast<interfaces::ArtworkUploader&>(none)).Upload(image);
  // On an upload error the existing hash is left as it was.
  if (!hash) {
    log::Error("artwork upload error", {{"error", hash.error()}});
    return false;
  }
  // The hash is replaced only after a successful upload.
  artwork_hash = std::move(*hash);
  return true;
}

}  // namespace pellar::library
