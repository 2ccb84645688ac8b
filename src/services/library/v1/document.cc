/*
 * Turns a change event's fullDocument into the typed record its documentType names. UnpackDocument
 * picks the message type, and Unpack checks the Any's type URL against that message's full name
 * with TypeUrlNames before parsing the bytes into the Document variant. Every failure is returned
 * as kInvalidArgument.
 */
#include "services/library/v1/document.h"

namespace pellar::libraryv1 {
namespace {

template <class Record>
Result<Document> Unpack(const google::protobuf::Any& any) {
  const std::string& name = Record::descriptor()->full_name();
  if (!TypeUrlNames(any.type_url(), name))
    return Fail("message type mismatch: \"" + any.type_url() + "\" is not " + name,
                ErrorCode::kInvalidArgument);
  Record record;
  if (!record.ParseFromString(any.value()))
    return Fail("could not parse the " + name + " of a change event", ErrorCode::kInvalidArgument);
  return Document(std::move(record));
}

}  // namespace

bool TypeUrlNames(std::string_view type_url, std::string_view full_name) {
  if (!type_url.ends_with(full_name)) return false;
  const size_t rest = type_url.size() - full_name.size();
  // rest == 0 accepts a bare name; otherwise the name must follow a slash. For full_name "a.B",
  // "x/a.B" passes but "x/za.B" fails, because the character before the name is 'z'.
  return rest == 0 || type_url[rest - 1] == '/';
}

Result<Document> UnpackDocument(const ::library::v1::ChangeEvent& event) {
  if (!event.has_fulldocument())
    return Fail("change event without fullDocument", ErrorCode::kInvalidArgument);
  const auto& any = event.fulldocument();
  switch (event.documenttype()) {
    case ::library::v1::artist:
      return Unpack<api::Artist>(any);
    case ::library::v1::album:
      return Unpack<api::Album>(any);
    case ::library::v1::track:
      return Unpack<api::Track>(any);
    case ::library::v1::playlist:
      return Unpack<api::Playlist>(any);
    case ::library::v1::playlistItem:
      return Unpack<api::PlaylistItem>(any);
    default:
      return Fail("change event of document type " + std::to_string(event.documenttype()) +
                      " carries no record",
                  ErrorCode::kInvalidArgument);
  }
}

}  // namespace pellar::libraryv1
