// Downloads of cloud files into the offline cache against the storage stand-in: stored under
// the record's path and key, every record sharing the file marked, and a download that fails
// anywhere leaves neither a file nor a mark behind.

#include "download/tasks/nimb_file_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "cache/item_name.h"
#include "download/fixture.h"
#include "lib/openssl/sha1.h"
#include "ptypes/cbool/cbool.h"
#include "testing/eventually.h"
#include "testing/string_reader.h"

namespace pellar::tasks {
namespace {

using api::Playlist;
using api::PlaylistItem;
using api::Track;
using fakes::HttpFault;
using fakes::HttpRequest;

// Adds two helpers to the shared download fixture: one drives a task through its whole life, and
// one reads a stored file back from the offline directory under the fixture's dir_.
class NimbFileTaskTest : public download::testing::DownloadTest {
 protected:
  // Calls Start, Do and End in that order on the calling thread, so the download is over when this
  // returns. A failed creation is recorded with EXPECT_TRUE, because ASSERT_* can only be used in
  // functions returning void; it then returns null. Worker threads call this too, as in the CUE
  // image test.
  std::shared_ptr<NimbFileTask> Run(const std::string& id, Kind kind = Kind::kTrack) {
    auto task = NewNimbFileTask(services_, id, kind);
    EXPECT_TRUE(task) << task.error().message();
    if (!task) return nullptr;
    (*task)->Start();
    (*task)->Do();
    (*task)->End();
    return *task;
  }
  // Reads in binary so the bytes compare exactly. A file that is not there gives an empty string,
  // which the comparisons then report as a mismatch.
  std::string ReadOffline(const std::string& relative) {
    std::ifstream in(dir_ / "offline" / relative, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
};

// The body is 3 << 20 = 3,145,728 bytes. The copy is stored once, under the names of the track
// that was run, and every track with the same fileItemId is marked, while another file's track is
// not.
TEST_F(NimbFileTaskTest, StoresTheFileAndMarksEveryTrackThatSharesIt) {
  const std::string content(3 << 20, 'a');
  const std::string file = PutFile(content);
  const std::string track = Add(file, "Intro", 3);
  const std::string sibling = Add(file, "Outro", 4);  // one file, two tracks (a CUE album)
  const std::string other = Add(PutFile("other"));
  const std::string item = Add<PlaylistItem>(file);  // playlist items are marked by their own

  Run(track);
  // The path is artist/album/number-name.format, taken from the record that was run: "Intro" with
  // number 3.
  EXPECT_EQ(OfflineFiles(), std::vector<std::string>{"Artist/Album/3-Intro.flac"});
  EXPECT_EQ(ReadOffline("Artist/Album/3-Intro.flac"), content);
  // Cache keys join the cloud file id and the record id with "_", so each record has its own key.
  cache::ItemPtr stored = offline_->GetItem(file + "_" + track);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->PercentageOfCaching(), 100);
  const auto marks = Marks();
  EXPECT_EQ(marks.at(track), "true");
  EXPECT_EQ(marks.at(sibling), "true");
  EXPECT_EQ(marks.at(other), "");
  EXPECT_EQ(Marks<PlaylistItem>().at(item), "");
  // Only the downloaded track hears of the start and the end, in this order. A record that only
  // shares the file gets just the update.
  EXPECT_EQ(About(track), (std::vector<std::string>{"fileDownloadStarted", "updateLibraryItem",
                                                    "fileDownloaded"}));
  EXPECT_EQ(About(sibling), std::vector<std::string>{"updateLibraryItem"});
  // Each update push carries Type 3, a document whose localId is "true", and no OldId.
  for (const auto& p : pusher_.pushes()) {
    if (p.cmd != "library.updateLibraryItem") continue;
    EXPECT_EQ(p.data["Type"], 3);
    EXPECT_EQ(p.data["Document"]["localId"], "true");
    EXPECT_TRUE(p.data["OldId"].is_null());
  }
}

// Each failure case uses a fresh track, so a mark or file left by one case cannot hide a fault in
// another.
TEST_F(NimbFileTaskTest, AFailedDownloadStoresNothingAndMarksNothing) {
  const std::string content(300000, 'b');
  const auto get = [](const HttpRequest& r) { return r.method == "GET"; };
  const auto head = [](const HttpRequest& r) { return r.method == "HEAD"; };
  struct Case {
    const char* name;
    std::vector<HttpFault> file_faults;
    bool refuse_address = false;
    bool no_cloud_file = false;  // a record that names none
  };
  // Each case breaks one step of the fetch: the HEAD request that gives the length, the GET of the
  // body, the "download" command that gives the address, or the record's own file id.
  const std::vector<Case> cases = {
      {"body cut short", {{.kind = HttpFault::Kind::kCutBody, .piece = 1000, .matches = get}}},
      {"shorter than its length", {{.status = 200, .body = "short", .matches = get}}},
      {"no length", {{.status = 200, .matches = head}}},  // "Content-Length: 0" every time
      {"length refused", {{.status = 500, .matches = head}}},
      {"file refused", {{.status = 404, .matches = get}}},
      {"connection dropped", {{.kind = HttpFault::Kind::kDrop, .matches = get}}},
      {"no address", {}, true},
      {"no cloud file", {}, false, true},
  };
  for (const Case& c : cases) {
    // Add("") makes a track whose record names no cloud file.
    const std::string track = c.no_cloud_file ? Add("") : Add(PutFile(content));
    // Faults stay on a server until cleared, so both servers are reset before each case injects
    // its own.
    storage_->file_server().ClearFaults();
    storage_->json_server().ClearFaults();
    for (const HttpFault& f : c.file_faults) storage_->file_server().Inject(f);
    // Refusing the "download" command on the JSON server leaves the task with no address to fetch
    // from.
    if (c.refuse_address)
      storage_->json_server().Inject(
          {.status = 404, .matches = fakes::FakeStorage::CommandIs("download")});
    pusher_.Clear();
    Run(track);
    EXPECT_TRUE(OfflineFiles().empty()) << c.name;
    // The cache index lists no item under any key, so neither the file nor its entry is left
    // behind.
    EXPECT_TRUE(offline_->GetItemsByPrefix("", 0).empty()) << c.name;
    EXPECT_EQ(Marks().at(track), "") << c.name;
    // The failure is still told of after the start, and no updateLibraryItem is pushed, because
    // nothing was marked.
    EXPECT_EQ(About(track), (std::vector<std::string>{"fileDownloadStarted", "fileDownloadError"}))
        << c.name;
  }
}

// Calls OfflineFileName directly on a built record, without downloading, to check how each field
// shapes the relative path. The playlist named "Road/Trip" is stored first so playlist items can
// find it through library_.
TEST_F(NimbFileTaskTest, NamesComeFromTheRecordAndStayInsideTheCache) {
  const std::string file = PutFile("x");
  Playlist playlist;
  *playlist.mutable_id() = objectid::FromOid(objectid::NewOid());
  playlist.set_name("Road/Trip");
  ASSERT_TRUE(driver_->Create(playlist));
  struct Case {
    const char* name;
    std::function<void(Track&)> track;  // or, when null, a playlist item
    std::function<void(PlaylistItem&)> item;
    std::string path;
  };
  // The expected paths trace the rules. A track number of 0 drops the "3-" prefix. A compilation
  // takes the album artist. A partial track is named after its album. Without formatName the
  // stored extension is used. Slashes, "..", runs of dots and slashes, and NUL all become "-".
  const std::vector<Case> cases = {
      {"track", [](Track&) {}, nullptr, "Artist/Album/3-Intro.flac"},
      {"number 0", [](Track& t) { t.set_tracknumber(0); }, nullptr, "Artist/Album/Intro.flac"},
      {"compilation",
       [](Track& t) {
         *t.mutable_iscompilation() = cbool::Of(true);
         t.set_albumartistname("Various");
       },
       nullptr, "Various/Album/3-Intro.flac"},
      {"partial", [](Track& t) { *t.mutable_partial() = cbool::Of(true); }, nullptr,
       "Artist/Album/Album.flac"},
      {"no format",
       [](Track& t) {
         t.clear_formatname();
         t.set_fileitemext("m4a");
       },
       nullptr, "Artist/Album/3-Intro.m4a"},
      {"crafted extension",
       [](Track& t) {
         t.clear_formatname();
         t.set_fileitemext("/../../../../.bashrc");
       },
       nullptr, "Artist/Album/3-Intro.-.bashrc"},
      {"dots and slashes",
       [](Track& t) {
         t.set_artistname("AC/DC");
         t.set_albumname("..");
         t.set_name("../../x");
       },
       nullptr, "AC-DC/-/x.flac"},
      {"NUL", [](Track& t) { t.set_name(std::string("a\0b", 3)); }, nullptr,
       "Artist/Album/3-a-b.flac"},
      {"empty artist", [](Track& t) { t.clear_artistname(); }, nullptr, "Album/3-Intro.flac"},
      {"playlist item", nullptr, [&](PlaylistItem& i) { *i.mutable_playlistid() = playlist.id(); },
       "Road-Trip/3-Intro.flac"},
      {"playlist gone", nullptr,
       [](PlaylistItem& i) { *i.mutable_playlistid() = objectid::FromOid(objectid::NewOid()); },
       "Artist/Album/3-Intro.flac"},
  };
  for (const Case& c : cases) {
    // The record kind follows which lambda the case sets: a null track lambda means a playlist
    // item.
    Record record{.kind = c.track ? Kind::kTrack : Kind::kPlaylistItem};
    // Track and PlaylistItem are separate message types that share these field names, so
    // reflection fills both by name with the same values.
    for (auto* r : {static_cast<google::protobuf::Message*>(&record.track),
                    static_cast<google::protobuf::Message*>(&record.item)}) {
      const auto* d = r->GetDescriptor();
      r->GetReflection()->SetString(r, d->FindFieldByName("fileItemId"), file);
      r->GetReflection()->SetString(r, d->FindFieldByName("name"), "Intro");
      r->GetReflection()->SetString(r, d->FindFieldByName("artistName"), "Artist");
      r->GetReflection()->SetString(r, d->FindFieldByName("albumName"), "Album");
      r->GetReflection()->SetString(r, d->FindFieldByName("formatName"), "flac");
      r->GetReflection()->SetUInt32(r, d->FindFieldByName("trackNumber"), 3);
    }
    if (c.track) c.track(record.track);
    if (c.item) c.item(record.item);
    // For a playlist item whose playlist is not in the library, the path falls back to
    // artist/album, as the "playlist gone" case expects.
    const std::string path = OfflineFileName(*library_, record);
    EXPECT_EQ(path, c.path) << c.name;
    // Every produced path must also pass the cache's own name check.
    EXPECT_TRUE(cache::CheckItemName(path)) << c.name;
  }
}

// The crafted names go through a real download. "../.." becomes "..-..", "/etc" becomes "-etc" and
// the extension "/../x" becomes "-x", so the file lands under the offline directory.
TEST_F(NimbFileTaskTest, ACraftedNameIsStoredBelowTheCache) {
  const std::string file = PutFile("bytes");
  Track track;
  *track.mutable_id() = objectid::FromOid(objectid::NewOid());
  track.set_fileitemid(file);
  track.set_artistname("../..");
  track.set_albumname("/etc");
  track.set_name("passwd");
  track.set_fileitemext("/../x");
  ASSERT_TRUE(driver_->Create(track));
  Run(objectid::Hex(track.id()));
  EXPECT_EQ(OfflineFiles(), std::vector<std::string>{"..-../-etc/passwd.-x"});
  EXPECT_EQ(Marks().at(objectid::Hex(track.id())), "true");
}

// A file already on disk at the target name is kept. Each later download of the same names takes
// the next free suffix, " (2)" then " (3)".
TEST_F(NimbFileTaskTest, AFileOfTheSameNameIsNeverReplaced) {
  std::filesystem::create_directories(dir_ / "offline" / "Artist" / "Album");
  std::ofstream(dir_ / "offline" / "Artist" / "Album" / "3-Intro.flac") << "the user's own";
  const std::string first = Add(PutFile("first"));
  const std::string second = Add(PutFile("second"));  // another file, the same names
  Run(first);
  Run(second);
  EXPECT_EQ(ReadOffline("Artist/Album/3-Intro.flac"), "the user's own");
  EXPECT_EQ(ReadOffline("Artist/Album/3-Intro (2).flac"), "first");
  EXPECT_EQ(ReadOffline("Artist/Album/3-Intro (3).flac"), "second");
  EXPECT_EQ(Marks().at(first), "true");
  EXPECT_EQ(Marks().at(second), "true");

  // Two of the same name stored at the same moment: while one is still being written, no file
  // of that name is on disk yet, and the other must still not take the name.
  const std::string slow_file = PutFile(std::string(64 << 10, 's'));
  const std::string slow = Add(slow_file, "Outro", 4);
  const std::string quick = Add(PutFile("quick"), "Outro", 4);
  // 64 << 10 bytes in 1024-byte pieces makes 64 pieces; at 500 ms each that is the 32 s. The
  // filter matches only GETs of slow_file, so quick's body arrives at once.
  storage_->file_server().Inject(
      {.kind = HttpFault::Kind::kSlowBody,
       .delay = std::chrono::milliseconds(500),  // 32 s in all: cut short long before
       .piece = 1024,
       .matches = [slow_file](const HttpRequest& r) {
         return r.method == "GET" && r.target.find("?dl.0." + slow_file + "&") != std::string::npos;
       }});
  auto slow_task = NewNimbFileTask(services_, slow, Kind::kTrack);
  auto quick_task = NewNimbFileTask(services_, quick, Kind::kTrack);
  ASSERT_TRUE(slow_task && quick_task);
  // Both tasks are started before either ends, and storing happens in End, so slow's End runs on
  // its own thread.
  for (auto* task : {&*slow_task, &*quick_task}) {
    (*task)->Start();
    (*task)->Do();
  }
  std::thread storing([&] { (*slow_task)->End(); });
  const auto album = dir_ / "offline" / "Artist" / "Album";
  // Waits for a ".adding-" file in the album directory, which shows that slow's write is under way
  // while "4-Outro.flac" does not exist yet.
  const bool writing = pellar::testing::Eventually([&] {
    for (const auto& entry : std::filesystem::directory_iterator(album))
      if (entry.path().filename().string().starts_with(".adding-")) return true;
    return false;
  });
  // Only then does quick store, so it must pick its name while slow holds "4-Outro" without a file
  // of that name on disk.
  if (writing) (*quick_task)->End();
  // Stopping the server cuts slow's body, which lets its End return with a failure.
  storage_->file_server().Stop();  // the slow body ends cut short
  // The join comes before any ASSERT, because leaving the scope with a joinable std::thread calls
  // std::terminate.
  storing.join();
  ASSERT_TRUE(writing) << "the slow download never began to write";
  EXPECT_EQ(ReadOffline("Artist/Album/4-Outro (2).flac"), "quick");
  EXPECT_FALSE(std::filesystem::exists(album / "4-Outro.flac")) << "the cut download kept nothing";
  EXPECT_EQ(Marks().at(quick), "true");
  EXPECT_EQ(Marks().at(slow), "");
}

// A title longer than a file name may be: the file is stored under a name cut to 255 bytes
// that keeps its extension, and a second file of that title beside it.
TEST_F(NimbFileTaskTest, ATitleOf300CharactersIsDownloaded) {
  std::string title;
  // Even positions take é (2 bytes in UTF-8), odd positions take a: 150 × 2 + 150 bytes.
  for (int i = 0; i < 300; ++i) title += i % 2 ? "a" : "\u00e9";  // 450 bytes
  // With track number 0 there is no number prefix, so the whole file name is the title plus
  // ".flac".
  const std::string first = Add(PutFile("first"), title, 0);
  const std::string second = Add(PutFile("second"), title, 0);
  Run(first);
  Run(second);
  std::vector<std::string> files = OfflineFiles();
  ASSERT_EQ(files.size(), 2u);
  // Sorting by length tells the two names apart without relying on directory order.
  std::ranges::sort(files, [](const auto& a, const auto& b) { return a.size() < b.size(); });
  const std::string name = std::filesystem::path(files[0]).filename().string();
  // 255 − 5 for ".flac" leaves 250 bytes. Each é-a pair is 3 bytes, so 83 pairs take 249 bytes,
  // and byte 250 would be the first half of an é. The cut is made at 249, and 249 + 5 gives 254.
  EXPECT_EQ(name.size(), 254u);  // 255 bytes would end inside a letter
  EXPECT_TRUE(name.ends_with(".flac")) << name;
  // The kept part is an unbroken prefix of the title.
  EXPECT_TRUE(title.starts_with(name.substr(0, name.size() - 5)));
  const std::string other = std::filesystem::path(files[1]).filename().string();
  EXPECT_LE(other.size(), 255u);
  // The " (2)" suffix must fit within the same 255 bytes, so this name's title is cut shorter
  // still.
  EXPECT_TRUE(other.ends_with(" (2).flac")) << other;
  EXPECT_EQ(ReadOffline(files[0]), "first");
  EXPECT_EQ(ReadOffline(files[1]), "second");
  EXPECT_EQ(Marks().at(first), "true");
  EXPECT_EQ(About(second).back(), "fileDownloaded");
}

TEST_F(NimbFileTaskTest, ACompleteCopyIsReportedAndABadRequestMakesNoTask) {
  const std::string file = PutFile("done");
  const std::string track = Add(file);
  Run(track);
  auto again = NewNimbFileTask(services_, track, Kind::kTrack);
  ASSERT_TRUE(again);
  // After a full run, a new task for the same track reports the copy as complete, while a track
  // that was never fetched does not.
  EXPECT_TRUE((*again)->AlreadyDownloaded());
  EXPECT_FALSE(
      (*NewNimbFileTask(services_, Add(PutFile("new")), Kind::kTrack))->AlreadyDownloaded());

  struct Case {
    std::string id;
    Kind kind;
    std::string error;
  };
  const Case cases[] = {
      {"not-hex", Kind::kTrack, "invalid id format: not-hex"},
      {objectid::OidHex(objectid::NewOid()), Kind::kTrack, "can't find track"},
      {objectid::OidHex(objectid::NewOid()), Kind::kPlaylistItem, "can't find playlist item"},
  };
  for (const Case& c : cases) {
    auto task = NewNimbFileTask(services_, c.id, c.kind);
    ASSERT_FALSE(task) << c.id;
    EXPECT_TRUE(task.error().message().starts_with(c.error)) << task.error().message();
  }
  // With no offline cache the factory fails outright, with exactly this message.
  services_.offline = [] { return nullptr; };
  auto no_cache = NewNimbFileTask(services_, track, Kind::kTrack);
  ASSERT_FALSE(no_cache);
  EXPECT_EQ(no_cache.error().message(), "persistent cache not ready");
}

// A copy cut short (while signed out, say) is no copy: the next download stores the file
// anew in its place, under its own name, and nothing of the half file is left.
TEST_F(NimbFileTaskTest, ABrokenCopyIsReplacedByTheNextDownload) {
  const std::string content(300000, 'c');
  const std::string track = Add(PutFile(content));
  Run(track);
  ASSERT_EQ(OfflineFiles(), std::vector<std::string>{"Artist/Album/3-Intro.flac"});
  // Shortening the file to 1000 bytes makes the copy no longer match its length.
  std::filesystem::resize_file(dir_ / "offline/Artist/Album/3-Intro.flac", 1000);

  auto again = NewNimbFileTask(services_, track, Kind::kTrack);
  ASSERT_TRUE(again);
  EXPECT_FALSE((*again)->AlreadyDownloaded());
  pusher_.Clear();
  Run(track);
  // The new copy takes the broken copy's own name rather than a " (2)" beside it.
  EXPECT_EQ(OfflineFiles(), std::vector<std::string>{"Artist/Album/3-Intro.flac"});
  EXPECT_EQ(ReadOffline("Artist/Album/3-Intro.flac"), content);
  EXPECT_EQ(Marks().at(track), "true");
  EXPECT_EQ(About(track), (std::vector<std::string>{"fileDownloadStarted", "updateLibraryItem",
                                                    "fileDownloaded"}));
}

// A copy of full length whose bytes have not all arrived (a download makes its file at full
// length as it begins) is no copy either: it is not reported complete, and the next download
// fetches the file again.
TEST_F(NimbFileTaskTest, ACopyOfFullLengthNotAllFetchedIsFetchedAgain) {
  const std::string content(300000, 'h');
  const std::string file = PutFile(content);
  const std::string track = Add(file);
  const std::string key = file + "_" + track;
  // CreateItem sizes the file at full length, but only the first half of the bytes is written
  // before the item is closed.
  ASSERT_TRUE(offline_->CreateItem(key, content.size(), "Artist/Album/3-Intro.flac"));
  ASSERT_TRUE(offline_->SetItemData(key, std::span(content).first(content.size() / 2), 0));
  ASSERT_TRUE(offline_->CloseItem(key));
  // The size on disk matches, so completeness cannot be judged from the file size alone.
  ASSERT_EQ(std::filesystem::file_size(dir_ / "offline/Artist/Album/3-Intro.flac"), content.size());

  auto task = NewNimbFileTask(services_, track, Kind::kTrack);
  ASSERT_TRUE(task);
  EXPECT_FALSE((*task)->AlreadyDownloaded());
  const size_t requests = FileRequests();
  Run(track);
  EXPECT_GT(FileRequests(), requests);
  EXPECT_EQ(OfflineFiles(), std::vector<std::string>{"Artist/Album/3-Intro.flac"});
  // EXPECT_TRUE on == prints only the message on failure, not two 300,000-byte strings.
  EXPECT_TRUE(ReadOffline("Artist/Album/3-Intro.flac") == content) << "not the cloud's file";
  EXPECT_EQ(Marks().at(track), "true");
  EXPECT_EQ(About(track).back(), "fileDownloaded");
}

// A file is kept only with the digest its record stores, in either case of hexadecimal.
TEST_F(NimbFileTaskTest, AFileIsKeptOnlyWithTheDigestItsRecordStores) {
  const std::string content(200000, 'd');
  struct Case {
    const char* name;
    std::string sha1;
    bool kept;
  } cases[] = {
      {"its digest", openssl::Hex(openssl::Sha1::Of(content)), true},
      {"in capitals", "", true},
      {"another file's", openssl::Hex(openssl::Sha1::Of("other")), false},
  };
  // The capital case is filled in here from the first case's digest, since one element of the
  // initializer cannot read another.
  std::string upper = cases[0].sha1;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  cases[1].sha1 = upper;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string track = Add(PutFile(content), c.name);
    driver::Query query;
    query.where = {driver::Where("id", driver::FieldOpEq, track)};
    // The digest is written into the stored record, where the task reads it.
    ASSERT_TRUE(driver_->Updates(Track::default_instance(), &query, {{"fileItemSha1", c.sha1}}));
    pusher_.Clear();
    Run(track);
    EXPECT_EQ(Marks().at(track), c.kept ? "true" : "");
    EXPECT_EQ(About(track).back(), c.kept ? "fileDownloaded" : "fileDownloadError");
  }
  // Two of the three cases keep their file, and the mismatched digest leaves none.
  EXPECT_EQ(OfflineFiles().size(), 2u);
}

// The tracks of one CUE sheet share its image: downloaded at once, they fetch it once and store
// it once, under the album's name, and every one of them is marked and told of.
TEST_F(NimbFileTaskTest, TracksOfOneImageDownloadedAtOnceStoreOneFile) {
  // Three partial tracks share one image. Downloaded on three threads at once, they must produce a
  // single GET and a single file named after the album.
  const std::string content(1 << 20, 'i');
  const std::string image = PutFile(content);
  std::vector<std::string> tracks;
  for (uint32_t n = 1; n <= 3; ++n) {
    Track track;
    *track.mutable_id() = objectid::FromOid(objectid::NewOid());
    track.set_fileitemid(image);
    track.set_name("Part " + std::to_string(n));
    track.set_artistname("Artist");
    track.set_albumname("Album");
    track.set_tracknumber(n);
    track.set_formatname("flac");
    *track.mutable_partial() = cbool::Of(true);
    ASSERT_TRUE(driver_->Create(track));
    tracks.push_back(objectid::Hex(track.id()));
  }
  std::vector<std::thread> downloads;
  // Each thread copies its track id. Run only EXPECTs, so it is usable off the main thread.
  for (const std::string& track : tracks) downloads.emplace_back([&, track] { Run(track); });
  for (std::thread& download : downloads) download.join();

  EXPECT_EQ(OfflineFiles(), std::vector<std::string>{"Artist/Album/Album.flac"});
  EXPECT_EQ(ReadOffline("Artist/Album/Album.flac"), content);
  size_t bodies = 0;
  // Only GETs are counted, since they carry the body; length requests are not.
  for (const auto& r : storage_->file_server().requests()) bodies += r.method == "GET";
  EXPECT_EQ(bodies, 1u);
  for (const std::string& track : tracks) {
    EXPECT_EQ(Marks().at(track), "true") << track;
    const auto told = About(track);
    EXPECT_EQ(std::count(told.begin(), told.end(), "fileDownloaded"), 1) << track;
  }
}

// Two copies of one file, as one copy for each track was once made: a track whose copy was
// cut short shares the whole one of the other track, and nothing is fetched.
TEST_F(NimbFileTaskTest, ATrackWhoseCopyBrokeSharesAWholeCopyOfTheSameFile) {
  const std::string content(50000, 'w');
  const std::string file = PutFile(content);
  const std::string a = Add(file, "A", 1);
  const std::string b = Add(file, "B", 2);
  // Two full cache items for one file, one per track, and then a's copy is cut to 100 bytes.
  pellar::testing::StringReader for_a(content), for_b(content);
  ASSERT_TRUE(offline_->AddItem(file + "_" + a, for_a, content.size(), "Artist/Album/1-A.flac"));
  ASSERT_TRUE(offline_->AddItem(file + "_" + b, for_b, content.size(), "Artist/Album/2-B.flac"));
  std::filesystem::resize_file(dir_ / "offline/Artist/Album/1-A.flac", 100);
  const size_t requests = FileRequests();

  Run(a);
  EXPECT_EQ(OfflineFiles(), std::vector<std::string>{"Artist/Album/2-B.flac"});
  // a's key is repointed at b's whole file, and a's broken file is removed, with no new request.
  EXPECT_EQ(offline_->ItemPath(file + "_" + a), (dir_ / "offline/Artist/Album/2-B.flac").string());
  EXPECT_EQ(FileRequests(), requests);
  EXPECT_EQ(Marks().at(a), "true");
  EXPECT_EQ(About(a).back(), "fileDownloaded");
}

// A copy already whole on disk (its record's mark lost, as a quit before the marks moved
// leaves it) is not fetched again: the download marks the records that share it.
TEST_F(NimbFileTaskTest, ACopyAlreadyWholeMarksItsRecordsWithoutAFetch) {
  const std::string content(50000, 'k');
  const std::string file = PutFile(content);
  const std::string track = Add(file, "Kept", 1);
  const std::string sibling = Add(file, "Sibling", 2);
  // AddItem stores the whole copy without marking any record, as the assertion below confirms.
  pellar::testing::StringReader reader(content);
  ASSERT_TRUE(
      offline_->AddItem(file + "_" + track, reader, content.size(), "Artist/Album/1-K.flac"));
  ASSERT_EQ(Marks().at(track), "");
  const size_t requests = FileRequests();

  Run(track);
  // No request is made: the whole copy is recognised, and then both records that share it are
  // marked.
  EXPECT_EQ(FileRequests(), requests);
  EXPECT_EQ(Marks().at(track), "true");
  EXPECT_EQ(Marks().at(sibling), "true");
  EXPECT_EQ(About(track).back(), "fileDownloaded");
  EXPECT_EQ(OfflineFiles(), std::vector<std::string>{"Artist/Album/1-K.flac"});
}

// Downloading a playlist item marks the playlist items that share its file but not tracks, and its
// update pushes carry Type 5 where track downloads carry 3.
TEST_F(NimbFileTaskTest, APlaylistItemMarksThePlaylistItemsThatShareItsFile) {
  const std::string file = PutFile("item bytes");
  const std::string item = Add<PlaylistItem>(file);
  const std::string other_item = Add<PlaylistItem>(file);
  const std::string track = Add(file);
  Run(item, Kind::kPlaylistItem);
  EXPECT_EQ(Marks<PlaylistItem>().at(item), "true");
  EXPECT_EQ(Marks<PlaylistItem>().at(other_item), "true");
  EXPECT_EQ(Marks().at(track), "");
  for (const auto& p : pusher_.pushes()) {
    if (p.cmd == "library.updateLibraryItem") {
      EXPECT_EQ(p.data["Type"], 5);
    }
  }
}

}  // namespace
}  // namespace pellar::tasks
