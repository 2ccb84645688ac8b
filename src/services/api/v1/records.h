#pragma once
// The five library records (generated from records.proto), by their short names, with the
// converter that reads them as command parameters.

#include "services/api/protojson/converter.h"
#include "services/api/v1/records.pb.h"

namespace pellar::api {

using Artist = ::api::v1::Artist;
using Album = ::api::v1::Album;
using Track = ::api::v1::Track;
using Playlist = ::api::v1::Playlist;
using PlaylistItem = ::api::v1::PlaylistItem;

}  // namespace pellar::api
