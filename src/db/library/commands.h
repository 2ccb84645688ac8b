#pragma once
// Every "library" command, as start-up registers them with the command registry.

#include <functional>
#include <memory>
#include <vector>

#include "db/library/library.h"
#include "interfaces/artwork.h"
#include "interfaces/storage_client.h"
#include "rpc/command.h"

namespace pellar::library {

// The library's commands in registration order, over `instance` (the process-wide library);
// `storage` returns the storage client and `artwork` the artwork service, each null while
// there is none.
std::vector<std::shared_ptr<rpc::CmdInterface>> Commands(
    Library instance, std::function<interfaces::StorageClient*()> storage,
    std::function<interfaces::ArtworkUploader*()> artwork = nullptr);

}  // namespace pellar::library
