#pragma once
// The record inside a change event: `fullDocument` read as the message its
// `documentType` names, by the type-URL rule of google.protobuf.Any.

#include <variant>

#include "lib/errors/error.h"
#include "services/api/v1/records.h"
#include "services/library/v1/library.pb.h"

namespace pellar::libraryv1 {

using Document =
    std::variant<api::Artist, api::Album, api::Track, api::Playlist, api::PlaylistItem>;

// Fails for a kind that carries no record, a missing `fullDocument`, a type
// URL that does not name the kind's message, and a value that does not parse.
Result<Document> UnpackDocument(const ::library::v1::ChangeEvent& event);

// True when `type_url` names `full_name`: exactly, or after a slash.
bool TypeUrlNames(std::string_view type_url, std::string_view full_name);

}  // namespace pellar::libraryv1
