#pragma once
// The offline marks ("localId" "true") of the records whose cloud file has a complete copy in
// the offline cache, and the pushes that tell the interface of each changed record. Marks are
// written straight through the driver, so that no change is queued for the cloud.

#include "cache/item_cache.h"
#include "download/tasks/record.h"
#include "download/tasks/services.h"

namespace pellar::tasks {

// The push "library.<name>" whose data is the record's identifier.
void PushId(const Services& services, std::string_view name, const Record& record);

// After a download: marks every record of the downloaded one's kind that shares its file, gives
// each a record of the one copy in the offline cache, and pushes each. A failed look-up also
// pushes "library.fileDownloadError".
void MarkSharing(const Services& services, const Record& downloaded);

// After a removal: clears the record's mark and, unless the offline cache still holds a
// complete copy of the same file under another record, the marks of every track and playlist
// item that share the file; pushes each record cleared.
void UnmarkRemoved(const Services& services, const Record& removed, cache::ItemCache* offline);

}  // namespace pellar::tasks
