// The replies that carry records are written as JSON text straight from the records. Each is
// held here to the bytes of the reply written from the document that the stored records' JSON
// texts read into, members kept in their order: the same keys in the records' field order at
// every depth ("total" before "items"), the same numbers, escapes, nulls and empty lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/utils/normalize.h"
#include "rpc/message.h"
#include "services/api/v1/json.h"
#include "services/api/v1/library_item.h"
#include "services/api/v1/records.h"
#include "testing/fill.h"
#include "ws_fixture.h"

namespace pellar::library {
namespace {

using OrderedJson = nlohmann::ordered_json;  // members in the order written, as the reply's
using objectid::Hex;

// Names a text field can hold that JSON writes in more than one way.
const char* const kNames[] = {
    "love back\bspace form\ffeed \x01\x1f del\x7f",
    "love bad \xff byte \xed\xa0\x80 surrogate",
    "love Zoë 🎵 ＡＢＢＡ",
    "love quote \" backslash \\ slash / tab\t line\n",
};
// Reals that JSON writes in more than one way.
const double kReals[] = {0.0,
                         -0.0,
                         100.0,
                         0.1,
                         1.0 / 3,
                         215.5,
                         1e15,
                         1e16,
                         1e21,
                         18446744073709551616.0,
                         -9223372036854775808.0,
                         5e-324,
                         1e-7};

enum class Shape { kPage, kRecord, kList };
enum class Kind { kArtist, kAlbum, kTrack, kPlaylist, kItem };

class ReplyTextTest : public LibraryWsTest {
 protected:
  void SetUp() override {
    LibraryWsTest::SetUp();
    Seed();
  }

  void Seed() {
    // One record with every field given, one with as few as a listed record can have.
    api::Artist artist;
    testing::Fill(artist, 1);
    *artist.mutable_id() = NewId();
    artist.set_name(kNames[0]);
    api::Item(artist).Normalize();
    artist.set_albumscount(2);
    artist.mutable_isdeleted()->set_v(false);
    ASSERT_TRUE(driver_->Create(artist));
    artist_ = Hex(artist.id());
    api::Artist bare;
    *bare.mutable_id() = NewId();
    bare.set_albumscount(1);
    ASSERT_TRUE(driver_->Create(bare));

    api::Album album;
    testing::Fill(album, 2);
    *album.mutable_id() = NewId();
    *album.mutable_artistid() = artist.id();
    album.set_name(kNames[1]);
    api::Item(album).Normalize();
    album.set_trackscount(static_cast<uint32_t>(std::size(kReals)));
    album.mutable_isdeleted()->set_v(false);
    ASSERT_TRUE(driver_->Create(album));
    album_ = Hex(album.id());
    api::Album bare_album;
    *bare_album.mutable_id() = NewId();
    *bare_album.mutable_artistid() = bare.id();
    bare_album.set_trackscount(1);
    ASSERT_TRUE(driver_->Create(bare_album));

    for (size_t i = 0; i < std::size(kReals); ++i) {
      api::Track track;
      testing::Fill(track, 3 + static_cast<int>(i));
      *track.mutable_id() = NewId();
      *track.mutable_albumid() = album.id();
      track.set_name(kNames[i % std::size(kNames)] + std::to_string(i));
      api::Item(track).Normalize();
      track.set_duration(kReals[i]);
      track.set_startposition(-kReals[i]);
      track.set_fileitemsize(i == 0 ? UINT64_MAX : i);
      track.set_localid("");
      track.mutable_isdeleted()->set_v(false);
      ASSERT_TRUE(driver_->Create(track));
      tracks_.push_back(Hex(track.id()));
    }
    api::Track bare_track;
    *bare_track.mutable_id() = NewId();
    *bare_track.mutable_albumid() = bare_album.id();
    bare_track.set_name("plain");
    ASSERT_TRUE(driver_->Create(bare_track));
  }

  // The record's JSON text read into a document: the stored record of `id`, or when `answered`
  // is given, the record read from it (the answer of a command that makes records, whose
  // records differ from the stored ones in the fields storing fills in).
  OrderedJson Document(Kind kind, const std::string& id, const OrderedJson* answered) {
    auto document = [&]<class R>(std::vector<R> stored) {
      R record;
      if (answered) {
        EXPECT_TRUE(api::UnmarshalJSON(answered->dump(), record));
      } else {
        auto found = std::ranges::find(stored, id, [](const R& r) { return Hex(r.id()); });
        if (found == stored.end()) {
          ADD_FAILURE() << "no stored record " << id;
          return OrderedJson();
        }
        record = *found;
      }
      auto text = api::MarshalJSON(record);
      EXPECT_TRUE(text) << text.error().message();
      return text ? OrderedJson::parse(*text) : OrderedJson();
    };
    auto stored = [&]<class R>() { return answered ? std::vector<R>() : All<R>(); };
    switch (kind) {
      case Kind::kArtist:
        return document(stored.operator()<api::Artist>());
      case Kind::kAlbum:
        return document(stored.operator()<api::Album>());
      case Kind::kTrack:
        return document(stored.operator()<api::Track>());
      case Kind::kPlaylist:
        return document(stored.operator()<api::Playlist>());
      case Kind::kItem:
        return document(stored.operator()<api::PlaylistItem>());
    }
    return OrderedJson();
  }

  struct Case {
    std::string cmd;
    OrderedJson params;
    Shape shape;
    Kind kind;
    size_t count;       // records in the reply
    bool made = false;  // the command makes the records it answers
  };

  // Sends the case's request and checks its reply byte for byte.
  void ExpectTheDocumentsBytes(const Case& c) {
    SCOPED_TRACE(c.cmd + " " + c.params.dump());
    const std::string uuid = std::to_string(++asked_);
    const std::string text = RequestText(uuid, c.cmd, c.params);
    ASSERT_FALSE(text.empty());
    const OrderedJson reply = OrderedJson::parse(text);
    ASSERT_FALSE(reply.contains("error")) << reply["error"];
    const OrderedJson& data = reply["data"];
    auto list = [&](const OrderedJson& items) {
      OrderedJson documents = OrderedJson::array();
      for (const OrderedJson& item : items)
        documents.push_back(Document(c.kind, item.value("id", ""), c.made ? &item : nullptr));
      return documents;
    };
    OrderedJson document;
    switch (c.shape) {
      case Shape::kPage:
        ASSERT_EQ(data["items"].size(), c.count);
        document = {{"total", c.count}, {"items", list(data["items"])}};
        break;
      case Shape::kRecord:
        document = Document(c.kind, data.value("id", ""), c.made ? &data : nullptr);
        break;
      case Shape::kList:
        ASSERT_EQ(data.size(), c.count);
        document = list(data);
        break;
    }
    EXPECT_EQ(text, rpc::Encode(uuid, c.cmd, rpc::Data::Text(rpc::DumpJson(document)), ""));
  }

  std::string artist_, album_;
  std::vector<std::string> tracks_;
  int asked_ = 0;
};

TEST_F(ReplyTextTest, ListsAndRecordsAreTheBytesOfTheirDocument) {
  const size_t n = std::size(kReals);
  const Case cases[] = {
      {"library.artists", OrderedJson::object(), Shape::kPage, Kind::kArtist, 2},
      {"library.artists", {{"filter", "love"}}, Shape::kPage, Kind::kArtist, 1},
      {"library.albums", OrderedJson::object(), Shape::kPage, Kind::kAlbum, 2},
      {"library.albums", {{"artistId", artist_}}, Shape::kPage, Kind::kAlbum, 1},
      {"library.album", {{"id", album_}}, Shape::kRecord, Kind::kAlbum, 1},
      {"library.tracks", OrderedJson::object(), Shape::kPage, Kind::kTrack, n + 1},
      {"library.tracks", {{"albumId", album_}}, Shape::kPage, Kind::kTrack, n},
      {"library.tracks", {{"filter", "love"}, {"order", {"-name"}}}, Shape::kPage, Kind::kTrack, n},
      {"library.tracks", {{"filter", "nowhere"}}, Shape::kPage, Kind::kTrack, 0},
      {"library.updateTrack", {{"id", tracks_[2]}}, Shape::kRecord, Kind::kTrack, 1},
      {"library.updateTrack",
       {{"id", tracks_[3]}, {"name", "edited\b\f"}, {"duration", 100}},
       Shape::kRecord,
       Kind::kTrack,
       1},
      {"library.updateArtist",
       {{"id", artist_}, {"name", "renamed\f"}},
       Shape::kRecord,
       Kind::kArtist,
       1},
      {"library.updateAlbum",
       {{"id", album_}, {"releaseYear", 1997}},
       Shape::kRecord,
       Kind::kAlbum,
       1},
  };
  for (const Case& c : cases) ExpectTheDocumentsBytes(c);
}

TEST_F(ReplyTextTest, PlaylistsAndTheirItemsAreTheBytesOfTheirDocument) {
  OrderedJson items = OrderedJson::array();
  for (const std::string& track : tracks_) items.push_back({{"relatedTrackId", track}});
  items.push_back({{"itemUrl", std::string("http://radio.example/") + kNames[0]}});
  const size_t n = items.size();
  ExpectTheDocumentsBytes({"library.createPlaylistItems",
                           {{"playlist", {{"name", kNames[3]}}}, {"items", items}},
                           Shape::kList,
                           Kind::kItem,
                           n,
                           true});
  ExpectTheDocumentsBytes(
      {"library.createPlaylist", {{"name", kNames[2]}}, Shape::kRecord, Kind::kPlaylist, 1, true});
  ExpectTheDocumentsBytes(
      {"library.playlists", OrderedJson::object(), Shape::kPage, Kind::kPlaylist, 2});
  const std::vector<api::Playlist> playlists = All<api::Playlist>();
  ASSERT_EQ(playlists.size(), 2u);
  const std::string filled =
      Hex((playlists[0].name() == kNames[3] ? playlists[0] : playlists[1]).id());
  ExpectTheDocumentsBytes(
      {"library.playlistItems", {{"playlistId", filled}}, Shape::kPage, Kind::kItem, n});
  ExpectTheDocumentsBytes({"library.updatePlaylist",
                           {{"id", filled}, {"name", "renamed\b"}},
                           Shape::kRecord,
                           Kind::kPlaylist,
                           1});
  const std::string item = Hex(All<api::PlaylistItem>().front().id());
  ExpectTheDocumentsBytes({"library.updatePlaylistItem",
                           {{"id", item}, {"albumName", "form\ffeed"}},
                           Shape::kRecord,
                           Kind::kItem,
                           1});
}

// The replies made from values, not records, are the value itself, not a list of it.
TEST_F(ReplyTextTest, StatsIsItsObject) {
  EXPECT_EQ(RequestText("s", "library.stats", OrderedJson::object()),
            "{\"uuid\":\"s\",\"cmd\":\"library.stats\",\"data\":{\"albums\":2,\"artists\":2,"
            "\"playlists\":0,\"playlistsItems\":0,\"tracks\":" +
                std::to_string(std::size(kReals) + 1) + "}}");
}

}  // namespace
}  // namespace pellar::library
