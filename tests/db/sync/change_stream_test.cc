#include <set>

#include "services/api/v1/timestamps.h"
#include "services/library/v1/document.h"
#include "sync_fixture.h"

namespace pellar::dbsync {
namespace {

namespace lib = ::library::v1;

class ChangeStreamTest : public SyncTest {
 protected:
  static lib::ChangeEvent Event(const std::string& op, const google::protobuf::Message& record,
                                lib::DocumentType type, const std::string& token) {
    lib::ChangeEvent event;
    event.set_operationtype(op);
    event.set_documenttype(type);
    event.mutable_fulldocument()->PackFrom(record);
    event.set_resumetoken(token);
    return event;
  }
  // The stored track names in order of change, "name@localId".
  std::string Tracks() {
    std::string out;
    for (const auto& t : Rows<api::Track>())
      out += (out.empty() ? "" : " ") + t.name() + (t.localid().empty() ? "" : "@" + t.localid());
    return out;
  }
};

TEST_F(ChangeStreamTest, EventsAreAppliedInOrderAndPushed) {
  Manager& manager = NewManager();
  manager.Start();
  ASSERT_TRUE(Eventually([&] { return !pusher_.Data("library.syncDone").empty(); }, kSyncWait));
  ASSERT_TRUE(cloud_->WaitForChangeStreams(1));

  api::Track first = Track(1, 7, 100), renamed = Track(1, 7, 200), second = Track(2, 7, 300);
  renamed.set_name("renamed");
  renamed.set_normalizedname("renamed");
  cloud_->Publish(Event("insert", first, lib::track, "t1"));
  cloud_->Publish(Event("insert", second, lib::track, "t2"));
  cloud_->Publish(Event("update", renamed, lib::track, "t3"));
  cloud_->Publish(Event("delete", second, lib::track, "t4"));
  ASSERT_TRUE(
      Eventually([&] { return pusher_.Data("library.updateLibraryItem").size() == 4; }, kSyncWait));
  EXPECT_EQ(Tracks(), "renamed");
  auto pushed = pusher_.Data("library.updateLibraryItem");
  EXPECT_EQ(pushed[0]["Type"], 3);
  EXPECT_EQ(pushed[2]["Document"]["name"], "renamed");
  EXPECT_TRUE(pushed[3]["OldId"].is_null());
  // {Type, Document, OldId} in that order, the record's members in its field order.
  const auto text = nlohmann::ordered_json::parse(pusher_.Texts("library.updateLibraryItem")[2]);
  std::vector<std::string> keys;
  for (const auto& [key, value] : text.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Document", "OldId"}));
  int field = 0;
  for (const auto& [key, value] : text["Document"].items())
    EXPECT_EQ(key, api::Track::descriptor()->field(field++)->name());
  EXPECT_EQ(field, api::Track::descriptor()->field_count());
  EXPECT_EQ(pellar::api::MillisFromTimestamp(*cursors_->GetData().tracks), 300);
  // Written to the file at most once a second while the stream runs, and whole once it ends.
  manager.Stop();
  ASSERT_TRUE(manager.WaitStopped(pellar::testing::kPatience));
  auto [reopened, status] =
      syncdata::Store::Open(std::make_unique<storage::ObjectFileStorage>(dir_ / "sync-data"));
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_TRUE(reopened->GetData().tracks);
  EXPECT_EQ(pellar::api::MillisFromTimestamp(*reopened->GetData().tracks), 300);
}

TEST_F(ChangeStreamTest, ABrokenStreamIsOpenedAgainWhereItLeftOff) {
  Manager& manager = NewManager();
  manager.Start();
  ASSERT_TRUE(cloud_->WaitForChangeStreams(1));
  cloud_->Put(Track(1, 7, 100));
  // The event's push, not the record: the first pull may store the track before the stream
  // brings it, and a stream broken before then has no place to resume from.
  ASSERT_TRUE(
      Eventually([&] { return pusher_.Data("library.updateLibraryItem").size() == 1; }, kSyncWait));
  cloud_->BreakChangeStreams();
  ASSERT_TRUE(Eventually(
      [&] {
        int streams = 0;
        for (const auto& c : cloud_->server().calls())
          streams += c.method == "/library.v1.Service/ChangeEvents";
        return streams == 2;
      },
      kSyncWait));
  cloud_->Put(Track(2, 7, 200));
  ASSERT_TRUE(
      Eventually([&] { return pusher_.Data("library.updateLibraryItem").size() >= 2; }, kSyncWait));
  // The second stream resumed after the first event: each was applied and pushed once.
  EXPECT_EQ(Count<api::Track>(), 2u);
  EXPECT_EQ(pusher_.Data("library.updateLibraryItem").size(), 2u);
  lib::ChangeEventRequest resumed;
  resumed.ParseFromString(cloud_->server().calls().back().request);
  EXPECT_FALSE(resumed.resumetoken().empty());
}

TEST_F(ChangeStreamTest, EdgeCasesOfOneEvent) {
  auto down = NewDownSync();
  api::Album live = Album(1, 9, 100);
  ASSERT_TRUE(driver_->Create(live));
  api::Track downloaded = Track(2, 1, 100);
  downloaded.set_localid("true");
  ASSERT_TRUE(driver_->Create(downloaded));

  api::Album twin = Album(3, 9, 500);  // another album of the same artist and name
  twin.set_normalizedname(live.normalizedname());
  api::Track changed = Track(2, 1, 600);
  changed.set_name("changed");
  // The cloud's record of a track made here names the identifier it was made under.
  changed.set_localid(objectid::Hex(changed.id()));
  lib::ChangeEvent unknown;
  unknown.set_documenttype(static_cast<lib::DocumentType>(0));
  unknown.set_resumetoken("t5");
  struct Case {
    const char* name;
    lib::ChangeEvent event;
    bool pushed;
    const char* token;  // after the event
  } cases[] = {
      {"a duplicate insert is dropped but counts", Event("insert", twin, lib::album, "t1"), true,
       "t1"},
      {"an update keeps the download mark", Event("update", changed, lib::track, "t2"), true, "t2"},
      {"a delete of a missing record is no error",
       Event("delete", Track(8, 1, 700), lib::track, "t3"), true, "t3"},
      {"a record of another kind is skipped", Event("insert", changed, lib::album, "t4"), false,
       "t3"},
      {"an unknown kind is pushed without a document", unknown, true, "t5"},
  };
  size_t pushes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    down->ProcessEvent(background_, c.event);
    pushes += c.pushed;
    EXPECT_EQ(pusher_.Data("library.updateLibraryItem").size(), pushes);
    EXPECT_EQ(down->ResumeToken(), c.token);
  }
  EXPECT_EQ(Count<api::Album>(), 1u);
  EXPECT_EQ(Tracks(), "changed@true");
  EXPECT_TRUE(pusher_.Data("library.updateLibraryItem").back()["Document"].is_null());
  EXPECT_FALSE(cursors_->GetData().albums);  // the duplicate moved no cursor
}

// The cloud's record of a track or playlist item made here names, in "localId", the
// identifier it was made under; locally the column marks an offline copy, so a change event
// stores and pushes the row's own mark: "true" kept, nothing for a new row or one not marked.
TEST_F(ChangeStreamTest, TheCloudsLocalIdIsNeverStored) {
  auto down = NewDownSync();
  api::Track plain = Track(1, 7, 100), downloaded = Track(2, 7, 100);
  downloaded.set_localid("true");
  ASSERT_TRUE(driver_->Create(plain));
  ASSERT_TRUE(driver_->Create(downloaded));
  api::PlaylistItem kept;
  *kept.mutable_id() = Id(10);
  kept.set_name("kept");
  kept.set_localid("true");
  ASSERT_TRUE(driver_->Create(kept));
  auto cloud_track = [](api::Track track, uint64_t modified) {
    track.set_lastmodified(modified);
    track.set_localid(objectid::Hex(track.id()));
    return track;
  };
  auto cloud_item = [](int n, const std::string& name) {
    api::PlaylistItem item;
    *item.mutable_id() = Id(n);
    item.set_name(name);
    item.set_normalizedname(name);
    item.set_localid(objectid::Hex(item.id()));
    return item;
  };
  struct Case {
    const char* name;
    lib::ChangeEvent event;
    std::string mark;
  } cases[] = {
      {"an insert of a new track",
       Event("insert", cloud_track(Track(3, 7, 0), 200), lib::track, "t1"), ""},
      {"an update of a track not stored",
       Event("update", cloud_track(Track(4, 7, 0), 300), lib::track, "t2"), ""},
      {"an update of a stored track", Event("update", cloud_track(plain, 400), lib::track, "t3"),
       ""},
      {"an update of a downloaded track",
       Event("update", cloud_track(downloaded, 500), lib::track, "t4"), "true"},
      {"an insert of a new playlist item",
       Event("insert", cloud_item(11, "new"), lib::playlistItem, "t5"), ""},
      {"an update of a downloaded playlist item",
       Event("update", cloud_item(10, "kept"), lib::playlistItem, "t6"), "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    down->ProcessEvent(background_, c.event);
    auto document = libraryv1::UnpackDocument(c.event);
    ASSERT_TRUE(document);
    const std::string hex =
        std::visit([](const auto& r) { return objectid::Hex(r.id()); }, *document);
    std::string stored = "no row";
    for (const auto& t : Rows<api::Track>())
      if (objectid::Hex(t.id()) == hex) stored = t.localid();
    for (const auto& i : Rows<api::PlaylistItem>())
      if (objectid::Hex(i.id()) == hex) stored = i.localid();
    EXPECT_EQ(stored, c.mark);
    const nlohmann::json pushed = pusher_.Data("library.updateLibraryItem").back()["Document"];
    EXPECT_EQ(pushed.value("id", ""), hex);
    EXPECT_EQ(pushed.value("localId", ""), c.mark);
  }
}

TEST_F(ChangeStreamTest, AFailedEventHoldsItsKindsCursorUntilThePull) {
  auto down = NewDownSync();
  ASSERT_TRUE(driver_->Create(*std::make_unique<api::Track>(Track(1, 7, 50))));
  api::Track clash = Track(1, 7, 100);  // its identifier is taken: the create fails
  clash.set_name("another name");
  clash.set_normalizedname("another name");
  down->ProcessEvent(background_, Event("insert", clash, lib::track, "t1"));
  down->ProcessEvent(background_, Event("insert", Track(2, 7, 200), lib::track, "t2"));
  EXPECT_EQ(Count<api::Track>(), 2u);
  EXPECT_EQ(pusher_.Data("library.updateLibraryItem").size(), 1u);
  EXPECT_FALSE(cursors_->GetData().tracks);  // not moved past the failed change
  // A pull fetches what the stream missed, and lets the stream move the cursor again.
  cloud_->Put(clash);
  ASSERT_TRUE(down->Sync(background_));
  EXPECT_EQ(Rows<api::Track>()[0].name(), "another name");
  down->ProcessEvent(background_, Event("insert", Track(3, 7, 300), lib::track, "t3"));
  ASSERT_TRUE(cursors_->GetData().tracks);
  EXPECT_EQ(pellar::api::MillisFromTimestamp(*cursors_->GetData().tracks), 300);
}

// A change the stream brings before the kind's first whole pull, then a quit: the cursor file
// may not name a time past a track the library does not hold, or the next pull skips it.
struct EarlyChange {
  const char* name;
  uint64_t held_ms;      // of the track only the pull brings
  uint64_t streamed_ms;  // of the track the stream brings first
};

TEST_F(ChangeStreamTest, AChangeBeforeTheFirstWholePullMovesNoCursor) {
  constexpr EarlyChange kChanges[] = {
      {"a later change than a track not yet pulled", 200, 300},
      {"a track of the same millisecond as one not yet pulled", 300, 300},
  };
  int n = 0;
  for (const EarlyChange& c : kChanges) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(cursors_->Clear());
    const api::Track held = Track(++n, 7, c.held_ms), streamed = Track(++n, 7, c.streamed_ms);
    cloud_->Put(held);
    cloud_->Put(streamed);
    auto down = NewDownSync();
    down->ProcessEvent(background_, Event("insert", streamed, lib::track, "t" + std::to_string(n)));
    EXPECT_FALSE(cursors_->GetData().tracks);
    // Quit: the cursors as the file keeps them are all the next start has.
    ASSERT_TRUE(cursors_->Flush());
    auto [kept, opened] =
        syncdata::Store::Open(std::make_unique<storage::ObjectFileStorage>(dir_ / "sync-data"));
    ASSERT_TRUE(opened) << opened.error().message();
    DownSyncClient next(TokenConnection(), *kept, *library_, pusher_);
    ASSERT_TRUE(next.Sync(background_));
    std::set<std::string> names;
    for (const auto& t : Rows<api::Track>()) names.insert(t.name());
    EXPECT_TRUE(names.contains(held.name())) << Tracks();
    EXPECT_TRUE(names.contains(streamed.name())) << Tracks();
  }
}

}  // namespace
}  // namespace pellar::dbsync
