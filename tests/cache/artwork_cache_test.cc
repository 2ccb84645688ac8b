/*
 * Tests the artwork cache against a fake HTTP server that serves one large PNG made by ffmpeg
 * under /get/big, a cut-short copy of it under /get/broken and a 404 for any other path. Each test
 * opens a cache over a fresh temporary root and asks it for artworks by hash. It then checks the
 * returned file, the thumbnail inside it, the requests the server saw and the files left in the
 * folder. The picture is made once per suite and kept in a static string, so SetUpTestSuite must
 * run before any handler serves it. The last test drives the same cache through its two RPC
 * commands.
 */
#include "cache/artwork_cache.h"

#include <gtest/gtest.h>

#include "cache/artwork_commands.h"
#include "fakes/http_server.h"
#include "lib/ffmpeg/image.h"
#include "media_fixtures/media_fixtures.h"
#include "testing/eventually.h"

namespace pellar::cache {
namespace {

namespace fs = std::filesystem;

class ArtworkCacheTest : public ::testing::Test {
 protected:
  // A large picture (1600x1200) made by ffmpeg, served as the artwork "big".
  static void SetUpTestSuite() {
    // The folder only has to outlive the read into big_; the server answers from the string, never
    // from the file.
    testing::TempDir dir;
    const fs::path big = dir / "big.png";
    // A single green 1600x1200 frame, so the thumbnail has to be scaled down and its colour can
    // still be checked.
    ASSERT_TRUE(testing::MakeWithFfmpeg(big, "-f lavfi -i color=green:s=1600x1200 -frames:v 1"));
    big_ = testing::ReadFile(big);
  }

  void SetUp() override {
    auto server = fakes::HttpServer::Start();
    ASSERT_TRUE(server);
    server_ = std::move(*server);
    // The handler captures nothing; big_ is static and stays valid as long as the server runs.
    server_->Handle([](const fakes::HttpRequest& r) {
      if (r.Path() == "/get/big") return fakes::HttpReply{.body = big_};
      // The first 400 bytes of a valid PNG: the fetch succeeds but the picture cannot be decoded.
      if (r.Path() == "/get/broken") return fakes::HttpReply{.body = big_.substr(0, 400)};
      return fakes::HttpReply{.status = 404, .body = "no such artwork"};
    });
    // Opening needs the HTTP client (see WithoutAnHttpClientItDoesNotOpen); http_ is declared
    // before cache_, so it is destroyed after the cache that points at it.
    auto cache = ArtworkCache::Open(
        {.root = dir_ / "artworks", .service_url = server_->url(), .http = &http_});
    ASSERT_TRUE(cache) << cache.error().message();
    cache_ = std::move(*cache);
  }

  // File names of the regular files directly under the cache root; tests compare it with exact
  // lists, so a leftover temporary file fails them.
  std::vector<fs::path> Files() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir_ / "artworks"))
      if (e.is_regular_file()) files.push_back(e.path().filename());
    return files;
  }

  static inline std::string big_;
  testing::TempDir dir_;
  // kPatience only limits connecting; the slow-body test sets its own fetch limit through the
  // cache options.
  curl::Client http_{{.connect_timeout = pellar::testing::kPatience}};
  std::unique_ptr<fakes::HttpServer> server_;
  std::unique_ptr<ArtworkCache> cache_;
};

TEST_F(ArtworkCacheTest, ALargeImageIsScaledOnceAndThenServedFromDisk) {
  auto path = cache_->Get("big");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, dir_ / "artworks" / "big.jpg");
  auto thumbnail =
      ffmpeg::DecodeImage(testing::ReadFile(*path), ffmpeg::ImageFormat::kJpeg, 1 << 20);
  ASSERT_TRUE(thumbnail) << thumbnail.error().message();
  EXPECT_EQ(thumbnail->width, 200);
  EXPECT_EQ(thumbnail->height, 200);
  // rgb[1] is the green component of the first pixel, so a value above 100 shows the colour
  // survived scaling.
  EXPECT_GT(thumbnail->rgb[1], 100);  // green

  auto again = cache_->Get("big");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *path);
  // One request in all: the second Get was answered from the file and record on disk.
  EXPECT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(Files(), std::vector<fs::path>{"big.jpg"});  // no temporary file left

  // The record outlives the process: a cache opened again knows the thumbnail.
  ASSERT_TRUE(cache_->Close());
  // Reopened on the same root and server; the count staying at 1 shows the stored record answered,
  // not a new fetch.
  auto reopened = ArtworkCache::Open(
      {.root = dir_ / "artworks", .service_url = server_->url(), .http = &http_});
  ASSERT_TRUE(reopened);
  EXPECT_EQ(*(*reopened)->Get("big"), *path);
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(ArtworkCacheTest, ANewThumbnailTakesTheOldFilesPlaceWithoutWritingIntoIt) {
  // A file of the name left behind without a record, linked from elsewhere.
  const fs::path old = dir_ / "artworks" / "big.jpg";
  testing::WriteFile(old, "an old thumbnail");
  // The hard link shares the old file's data, so writing into big.jpg in place would change
  // elsewhere.jpg as well; it keeps its text only if the thumbnail arrives as a new file under the
  // old name.
  fs::create_hard_link(old, dir_ / "elsewhere.jpg");
  auto path = cache_->Get("big");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_TRUE(ffmpeg::DecodeImage(testing::ReadFile(*path), ffmpeg::ImageFormat::kJpeg, 1 << 20))
      << "the new thumbnail is in place";
  EXPECT_EQ(testing::ReadFile(dir_ / "elsewhere.jpg"), "an old thumbnail");
  EXPECT_EQ(Files(), std::vector<fs::path>{"big.jpg"});
}

TEST_F(ArtworkCacheTest, FailuresStoreNothingAndAreTriedAgain) {
  struct Case {
    std::string hash;
    const char* error_part;
    size_t requests;  // made by this Get
  };
  // The last field counts the requests of each Get: hashes that fail the name check are refused
  // before any request, and the empty hash reaches the not-found message without one.
  const std::vector<Case> cases = {
      {"broken", "could not decode image", 1},
      {"missing", "artwork missing not found", 1},
      {"../../etc/passwd", "invalid artwork hash", 0},
      {"a b", "invalid artwork hash", 0},
      {"", "artwork  not found", 0},
      {"x?y=1", "invalid artwork hash", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash);
    const size_t before = server_->requests().size();
    auto path = cache_->Get(c.hash);
    ASSERT_FALSE(path);
    EXPECT_NE(path.error().message().find(c.error_part), std::string::npos)
        << path.error().message();
    EXPECT_EQ(server_->requests().size() - before, c.requests);
  }
  EXPECT_TRUE(Files().empty());
  EXPECT_FALSE(cache_->Get("broken"));
  // Three in all, broken and missing from the loop plus this repeated broken one, so a failed
  // fetch is not remembered.
  EXPECT_EQ(server_->requests().size(), 3u);  // the failed fetch is made again
}

TEST_F(ArtworkCacheTest, WithoutAnHttpClientItDoesNotOpen) {
  testing::TempDir other;
  // No http in the options: opening fails and the root folder is not even created.
  auto cache = ArtworkCache::Open({.root = other / "artworks", .service_url = server_->url()});
  ASSERT_FALSE(cache);
  EXPECT_TRUE(cache.error().is(ErrorCode::kInvalidArgument)) << cache.error().message();
  EXPECT_FALSE(fs::exists(other / "artworks"));
}

TEST_F(ArtworkCacheTest, AServiceThatNeverAnswersEndsAtTheTimeLimit) {
  // The body comes in pieces of 1 with 200 ms between them, so a 300 ms fetch limit ends the Get
  // long before the picture is complete.
  server_->Inject({.kind = fakes::HttpFault::Kind::kSlowBody,
                   .delay = std::chrono::milliseconds(200),
                   .piece = 1});
  testing::TempDir other;
  auto cache = ArtworkCache::Open({.root = other / "artworks",
                                   .service_url = server_->url(),
                                   .fetch_timeout = std::chrono::milliseconds(300),
                                   .http = &http_});
  ASSERT_TRUE(cache);
  auto path = (*cache)->Get("big");
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().is(ErrorCode::kDeadlineExceeded)) << path.error().message();
}

TEST_F(ArtworkCacheTest, Commands) {
  // The commands reach the cache through the callback on each call, which lets the same factory be
  // built over a null cache below.
  auto commands = ArtworkCommands([this] { return cache_.get(); });
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0]->ID(), "cache.artwork");
  EXPECT_EQ(commands[1]->ID(), "cache.artworkServer");
  auto path = commands[0]->Execute(rpc::Cmd{.params = {{"Hash", "big"}}});
  ASSERT_TRUE(path) << path.error().message();
  // The result holds an optional value, here the thumbnail's path as a string, hence the double
  // dereference.
  EXPECT_EQ(**path, (dir_ / "artworks" / "big.jpg").string());
  EXPECT_EQ(**commands[1]->Execute(rpc::Cmd{}), "http:///artwork/");
  // A number where the hash string should be is refused.
  auto bad = commands[0]->Execute(rpc::Cmd{.params = {{"hash", 5}}});
  EXPECT_FALSE(bad);

  // Without a cache neither command takes the process down.
  auto none = ArtworkCommands([] { return static_cast<ArtworkCache*>(nullptr); });
  auto missing = none[0]->Execute(rpc::Cmd{.params = {{"hash", "big"}}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "the artwork cache is not available");
  // The server command answers the same with or without a cache.
  EXPECT_EQ(**none[1]->Execute(rpc::Cmd{}), "http:///artwork/");
}

}  // namespace
}  // namespace pellar::cache
