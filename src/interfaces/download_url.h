#pragma once
// How the players and the downloads learn where a cloud file item is fetched from.

#include <functional>
#include <string>

#include "lib/errors/error.h"

namespace pellar::interfaces {

// The download address of a cloud file item.
using DownloadUrlFunc = std::function<Result<std::string>(const std::string& file_item_id)>;

}  // namespace pellar::interfaces
