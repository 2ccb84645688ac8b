/*
 * Tests the Item wrapper over records, which reads and sets the 12-byte identifier and the user
 * identifier, marks a record deleted or restored, stamps its times and fills its normalized name.
 * Item acts on the record it was built from, so each operation shows directly in that record.
 */
#include "services/api/v1/library_item.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/utils/clock.h"
#include "services/api/v1/json.h"

namespace pellar::api {
namespace {

TEST(LibraryItemTest, IdIsTwelveBytes) {
  struct Case {
    bool present;
    std::string bytes;
    std::string hex;
  };
  // ID pads short or empty bytes with zeros and cuts longer ones to 12 bytes; an absent id gives
  // 24 zero hex digits.
  const Case cases[] = {
      {false, "", "000000000000000000000000"},
      {true, "", "000000000000000000000000"},
      {true, "\x01\x02\x03\x04\x05", "010203040500000000000000"},
      {true, std::string(14, '\x07'), "070707070707070707070707"},
  };
  for (const Case& c : cases) {
    Track track;
    if (c.present) track.mutable_id()->set_id(c.bytes);
    EXPECT_EQ(objectid::OidHex(Item(track).ID()), c.hex);
  }
}

TEST(LibraryItemTest, IdentityOperations) {
  Artist artist;
  Item item(artist);
  // Each SetNewID call makes a different id and stores it in the record.
  objectid::Oid first = item.SetNewID();
  EXPECT_EQ(objectid::Hex(artist.id()), objectid::OidHex(first));
  objectid::Oid second = item.SetNewID();
  EXPECT_NE(first, second);
  EXPECT_EQ(item.ID(), second);
  objectid::Oid given{};
  // Only the last byte is set, so both printed ids end in 9.
  given[11] = 9;
  item.SetID(given);
  EXPECT_EQ(objectid::Hex(artist.id()), "000000000000000000000009");
  item.SetUserID(given);
  EXPECT_EQ(objectid::Hex(artist.userid()), "000000000000000000000009");
  item.UnsetID();
  EXPECT_FALSE(artist.has_id());
}

TEST(LibraryItemTest, DeleteAndRestoreKeepTimes) {
  Playlist playlist;
  playlist.set_lastmodified(5);
  playlist.set_dateadded(3);
  LibraryItem&& item = Item(playlist);
  // Delete and Restore change only the flag and leave both times alone; after Restore the flag
  // stays present and is written as false, not null.
  item.Delete();
  EXPECT_TRUE(playlist.isdeleted().v());
  EXPECT_EQ(playlist.lastmodified(), 5u);
  EXPECT_EQ(playlist.dateadded(), 3u);
  item.Restore();
  ASSERT_TRUE(playlist.has_isdeleted());
  EXPECT_EQ(nlohmann::json::parse(*MarshalJSON(playlist))["isDeleted"], false);
}

TEST(LibraryItemTest, Touch) {
  PlaylistItem fresh;
  auto before = static_cast<std::uint64_t>(utils::MillisecondsNow());
  // A record without dateAdded gets it equal to lastModified, while an existing dateAdded is kept
  // and only lastModified advances.
  Item(fresh).Touch();
  EXPECT_GE(fresh.lastmodified(), before);
  EXPECT_EQ(fresh.dateadded(), fresh.lastmodified());

  PlaylistItem old;
  old.set_dateadded(42);
  Item(old).Touch();
  EXPECT_EQ(old.dateadded(), 42u);
  EXPECT_GE(old.lastmodified(), before);
}

TEST(LibraryItemTest, NormalizeLeavesTheName) {
  Album album;
  album.set_name("  Zoë Renée ");
  // Normalize trims, lowercases and strips accents into normalizedName, leaving name as it was.
  Item(album).Normalize();
  EXPECT_EQ(album.normalizedname(), "zoe renee");
  EXPECT_EQ(album.name(), "  Zoë Renée ");
}

}  // namespace
}  // namespace pellar::api
