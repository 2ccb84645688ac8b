#pragma once
// The JSON form of the library records and of the cloud requests that carry them: the common
// form of services/api/protojson, with every artwork address filled in first.

#include <google/protobuf/message.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "db/schema/cells.h"
#include "lib/errors/error.h"
#include "services/api/protojson/row.h"

namespace pellar::api {

// The base address of the artwork service (host only, no trailing "/"). Assigned once at
// start-up, before any record is written as JSON; only read afterwards.
const std::string& ArtworkServiceURL();
void SetArtworkServiceURL(std::string url);

// In the message and every record nested in it: where artworkHash is not empty, artworkUrl
// becomes ArtworkServiceURL() + "/get/" + artworkHash. Other addresses are kept.
void FillArtworkUrls(google::protobuf::Message& message);

// FillArtworkUrls, then the message's JSON text; the addresses stay in the message.
Result<std::string> MarshalJSON(google::protobuf::Message& message);

// MarshalJSON's text as a document whose members keep their field order: to nest a record in
// a pushed message.
Result<nlohmann::ordered_json> MarshalDocument(google::protobuf::Message& message);

// FillArtworkUrls, then the message's JSON text appended to `out` in the document form
// (protojson::WriteOptions::document_form): what nlohmann::ordered_json writes for the
// document that MarshalJSON's text reads into, members in field order as in MarshalJSON.
Status AppendDocumentJSON(google::protobuf::Message& message, std::string& out);

// Writes rows of a record's table in the document form without records: AppendDocumentJSON's
// text of the records they decode into (protojson::RowWriter). Refused for a record with an
// artwork address or nested records, whose text FillArtworkUrls would change.
Result<protojson::RowWriter> DocumentRowWriter(const google::protobuf::Descriptor& record,
                                               const schema::Cells& row);

// Reads the JSON form into the message (see services/api/protojson).
Status UnmarshalJSON(std::string_view text, google::protobuf::Message& message);

}  // namespace pellar::api
