/*
 * Connects the download manager to the interface's "download" commands. Each handler gets its
 * parameters, read through PELLAR_FIELDS, and a Services that points at the manager. It calls
 * Download, Delete or DownloadURL with the record kind that the command fixes, and turns the
 * manager's answer into JSON.
 */
#include "download/commands.h"

#include <nlohmann/json.hpp>

#include "lib/decode/decode.h"

namespace pellar::download {
namespace {

struct Services {
  Manager* manager;
};

struct IdsParams {
  std::vector<std::string> ids;
};
PELLAR_FIELDS(IdsParams, ids);

struct UrlParams {
  std::string url;
};
PELLAR_FIELDS(UrlParams, url);

// If one id fails, the whole command fails, but the other ids stay queued. The error names no id;
// only the pushes and the log tell which ones failed.
Result<rpc::Data> DownloadOf(const Services& s, const IdsParams& params, tasks::Kind kind) {
  Manager::Queued queued = s.manager->Download(params.ids, kind);
  if (!queued.failed.empty()) return Fail("some files failed to download");
  // Queued.ids is the input list as received, so on success this answers every id asked for.
  return rpc::Data(nlohmann::json(queued.ids));
}

// An id whose record is not found is left out of the answer without an error.
Result<rpc::Data> DeleteOf(const Services& s, const IdsParams& params, tasks::Kind kind) {
  return rpc::Data(nlohmann::json(s.manager->Delete(params.ids, kind)));
}

Result<rpc::Data> DownloadTracks(const Services& s, const IdsParams& params) {
  return DownloadOf(s, params, tasks::Kind::kTrack);
}

Result<rpc::Data> DownloadPlaylistItems(const Services& s, const IdsParams& params) {
  return DownloadOf(s, params, tasks::Kind::kPlaylistItem);
}

Result<rpc::Data> DeleteTracks(const Services& s, const IdsParams& params) {
  return DeleteOf(s, params, tasks::Kind::kTrack);
}

Result<rpc::Data> DeletePlaylistItems(const Services& s, const IdsParams& params) {
  return DeleteOf(s, params, tasks::Kind::kPlaylistItem);
}

Result<rpc::Data> DownloadURL(const Services& s, const UrlParams& params) {
  // The manager checks the scheme, the forbidden characters and whether the http client is ready
  // before it queues anything; its error is passed on unchanged.
  if (Status queued = s.manager->DownloadURL(params.url); !queued)
    return std::unexpected(queued.error());
  return rpc::Data(nlohmann::json(params.url));
}

}  // namespace

// The table keeps a pointer to `manager`, so the manager must outlive the registered commands.
rpc::CommandTable Commands(Manager& manager) {
  return rpc::Table(
      "download", Services{&manager},
      {{"downloadTracks", DownloadTracks,
        "queues an offline copy of each track of `ids`; answers the ids queued, or an error when "
        "one could not be. Pushes `library.fileAddedToDownload` (or `library.fileDownloaded` at "
        "once for a complete copy), then `library.fileDownloadStarted` and "
        "`library.fileDownloaded` or `library.fileDownloadError`"},
       {"downloadPlaylistItems", DownloadPlaylistItems, "the same for the playlist items of `ids`"},
       {"deleteTracks", DeleteTracks,
        "removes the offline copies of the tracks of `ids`; answers the ids whose track was found"},
       {"deletePlaylistItems", DeletePlaylistItems, "the same for the playlist items of `ids`"},
       {"downloadURL", DownloadURL,
        "fetches the http or https address `url` once on a download worker, keeping nothing; "
        "answers `url`"}});
}

}  // namespace pellar::download
