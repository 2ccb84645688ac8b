#pragma once
// What the interface names to play: a local path, an internet-stream address, or a cloud item
// "nimb://<kind>/<file item id>[_<record id>]" with the kinds "file", "track" and
// "playlistItem". A cloud item plays from a complete offline copy when the offline cache has
// one, else from its download address; every other text passes unchanged.
//
//   auto source = player::NewSource(text, offline_cache, download_url);
//   auto played = source->Resolve();  // what the player service hands the engine, or why not

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cache/item_cache.h"
#include "interfaces/download_url.h"
#include "lib/errors/error.h"

namespace pellar::player {

// A text handed to the engine as it is.
class Source {
 public:
  explicit Source(std::string raw) : raw_(std::move(raw)) {}
  virtual ~Source() = default;
  // The text for the engine.
  virtual std::string String() const { return raw_; }
  // The same, or why there is none: a cloud item whose address cannot be had.
  virtual Result<std::string> Resolve() const { return String(); }
  const std::string& Raw() const { return raw_; }

 private:
  std::string raw_;
};

// A cloud item with a complete offline copy.
class SourceLocal : public Source {
 public:
  SourceLocal(std::string raw, std::string file_path)
      : Source(std::move(raw)), file_path_(std::move(file_path)) {}
  const std::string& FilePath() const { return file_path_; }
  std::string String() const override { return file_path_; }

 private:
  std::string file_path_;
};

// A cloud item played from the cloud.
class SourceNimb : public Source {
 public:
  // Fills the identifiers from the text; both stay empty when it is no cloud item, or when
  // its kind is not written exactly "file", "track" or "playlistItem".
  SourceNimb(std::string raw, interfaces::DownloadUrlFunc download_url);
  const std::string& FileItemId() const { return file_item_id_; }
  // For "track" and "playlistItem": the whole identifier, "<file item id>_<record id>" (the
  // key of its offline copy) or the file item identifier alone; empty for "file".
  const std::string& LibraryItemId() const { return library_item_id_; }
  // The download address, asked for once and kept.
  Result<std::string> Url();
  // The download address, asked for afresh; the text itself when it cannot be had.
  std::string String() const override;
  // The download address, asked for afresh (the text itself when the storage gives an empty
  // one), or the failure to get it.
  Result<std::string> Resolve() const override;

 private:
  std::string file_item_id_;
  std::string library_item_id_;
  interfaces::DownloadUrlFunc download_url_;
  std::string url_;
};

// Whether the text is a cloud item (the kind compared without regard to case).
bool IsNimbSource(std::string_view text);

// Resolves the text as described above; `offline` may be null.
std::unique_ptr<Source> NewSource(const std::string& text, cache::ItemCache* offline,
                                  interfaces::DownloadUrlFunc download_url);

}  // namespace pellar::player
