#pragma once
// The interface's commands of the type "download", as start-up registers them.

#include "download/manager.h"
#include "rpc/function_command.h"

namespace pellar::download {

// In registration order:
// "downloadTracks", "downloadPlaylistItems" {"ids": record identifiers}: queues a download of
//   each; the identifiers as received, or the error "some files failed to download" when a
//   download could not be made for one of them (the pushes tell which).
// "deleteTracks", "deletePlaylistItems" {"ids"}: removes the offline copies; the identifiers
//   whose record was found.
// "downloadURL" {"url"}: queues a fetch of an http or https address, its body discarded; the
//   address.
rpc::CommandTable Commands(Manager& manager);

}  // namespace pellar::download
