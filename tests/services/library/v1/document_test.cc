/*
 * Checks UnpackDocument, which turns a change event's Any fullDocument into the api.v1 message
 * picked by the event's document type. It fails when the type name, the kind or the bytes do not
 * fit.
 */
#include "services/library/v1/document.h"

#include <gtest/gtest.h>

namespace pellar::libraryv1 {
namespace {

namespace api = ::api::v1;
namespace lib = ::library::v1;

// Builds a track event with a raw type URL and value, so a test can set either to anything.
lib::ChangeEvent TrackEvent(const std::string& type_url, const std::string& value) {
  lib::ChangeEvent event;
  event.set_documenttype(lib::track);
  event.mutable_fulldocument()->set_type_url(type_url);
  event.mutable_fulldocument()->set_value(value);
  return event;
}

TEST(DocumentTest, TypeUrlMustNameTheKindsMessage) {
  api::Track track;
  track.set_name("Heroes");
  const std::string value = track.SerializeAsString();
  struct Case {
    std::string type_url;
    bool reads;
  } cases[] = {
      {"type.googleapis.com/api.v1.Track", true},
      {"api.v1.Track", true},
      {"example.com/any/prefix/api.v1.Track", true},
      {"type.googleapis.com/xapi.v1.Track", false},
      {"type.googleapis.com/api.v1.PlaylistItem", false},
      {"type.googleapis.com/api.v1.Track2", false},
      {"", false},
  };
  // From the cases: any prefix ending in a slash, or no prefix, is accepted, but the name after it
  // must be exactly api.v1.Track. An empty URL fails.
  for (const auto& c : cases) {
    auto document = UnpackDocument(TrackEvent(c.type_url, value));
    EXPECT_EQ(document.has_value(), c.reads) << c.type_url;
    if (document) {
      EXPECT_EQ(std::get<api::Track>(*document).name(), "Heroes");
    }
  }
}

TEST(DocumentTest, KindChoosesTheMessage) {
  api::PlaylistItem item;
  item.set_name("item");
  lib::ChangeEvent event;
  event.set_documenttype(lib::playlistItem);
  event.mutable_fulldocument()->PackFrom(item);
  auto document = UnpackDocument(event);
  ASSERT_TRUE(document);
  EXPECT_TRUE(std::holds_alternative<api::PlaylistItem>(*document));

  event.set_documenttype(lib::artist);  // says artist, carries a playlist item
  EXPECT_FALSE(UnpackDocument(event));
  // The unknown kind matches no message, so even a well-formed document fails.
  event.set_documenttype(lib::unknown);
  EXPECT_FALSE(UnpackDocument(event));
}

TEST(DocumentTest, MissingOrDamagedDocumentsFail) {
  lib::ChangeEvent without;
  without.set_documenttype(lib::album);
  // An event with no fullDocument fails, as does a matching type name over bytes that do not
  // parse.
  EXPECT_FALSE(UnpackDocument(without));
  EXPECT_FALSE(UnpackDocument(TrackEvent("api.v1.Track", "\xff\xff\xff")));
}

}  // namespace
}  // namespace pellar::libraryv1
