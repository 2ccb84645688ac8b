/*
 * Tests the streamer. Stream decides from an address's host whether it streams through it, and
 * creates a NimbStream. The stream takes the length with a HEAD, fetches byte ranges with GETs and
 * serves reads from them. It fills an optional ItemCache item and holds it locked while open. The
 * fixture serves fixed content at "/get" and counts the GETs and bytes served, and tests inject
 * slow, cut or odd answers to check seeks, stalls, retries, range checks and shared items.
 */
#include "player/streamer/stream.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cache/item_cache.h"
#include "fakes/http_server.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace pellar::streamer {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

// Bytes that differ from one offset to the next, so that a misplaced byte shows.
std::string Content(size_t size) {
  std::string content(size, '\0');
  // i*7 repeats every 256 bytes, and adding i/251 shifts the pattern: byte 0 is 0 while byte 256
  // is (1792 & 0xFF) + 1 = 1.
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return content;
}

TEST(StreamTest, OnlyAddressesOfTheStorageDomainStream) {
  Stream factory({.domain = "storage.example"});
  // The scheme may be http or https in any case and user info is skipped. The host must equal the
  // domain or end with "." and the domain, with no port.
  struct Case {
    const char* address;
    bool streams;
  } cases[] = {
      {"https://storage.example/get?dl.1.12.34", true},
      {"http://eu1.storage.example/get?dl.1.12.34", true},
      {"HTTP://user@eu1.storage.example/x", true},
      {"https://evilstorage.example/get", false},  // not on a dot boundary
      {"https://storage.example.evil.org/get", false},
      {"https://storage.example:8443/get", false},  // the port is part of the host
      {"ftp://storage.example/get", false},
      {"storage.example/get", false},
      {"/music/storage.example", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(factory.SourceTypeMatcher(c.address), c.streams) << c.address;
  EXPECT_FALSE(Stream({}).SourceTypeMatcher("https://storage.example/"));  // no domain set
}

// The id is the third and fourth dot-separated parts of the query's first field: "dl.7.12.345"
// gives "12.345". Fewer parts, no query or a key=value field give an empty id.
TEST(StreamTest, TheItemIdentifierComesFromTheQuery) {
  struct Case {
    const char* address;
    const char* id;
  } cases[] = {
      {"http://h/get?dl.7.12.345&dABC", "12.345"},
      {"http://h/get?x_1.0.1.2", "1.2"},
      {"http://h/get?dl.7.12", ""},
      {"http://h/get/dl.7.12.345", ""},
      {"http://h/get?id=12.345", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ItemIdOf(c.address), c.id) << c.address;
}

class NimbStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = ServeTheFile();
    ASSERT_TRUE(server_);
    auto cache = cache::ItemCache::Open(dir_.path());
    ASSERT_TRUE(cache);
    cache_ = std::move(*cache);
  }

  // A stand-in that serves the content at "/get"; null when it could not start.
  std::unique_ptr<fakes::HttpServer> ServeTheFile() {
    auto server = fakes::HttpServer::Start();
    if (!server) return nullptr;
    (*server)->Handle([this](const fakes::HttpRequest& r) {
      if (r.Path() != "/get") return fakes::HttpReply{.status = 404};
      // ServeContent answers a Range request with that part of content_.
      return fakes::ServeContent(r, content_);
    });
    return std::move(*server);
  }

  // Of a stream from `server`, the fixture's own unless another is given.
  StreamOptions Options(const fakes::HttpServer* server = nullptr) {
    // Fetches of at least 1000 bytes and fill chunks of 4000 against 20000 bytes of content, so a
    // full read takes several transfers.
    return {.domain = (server ? server : server_.get())->host(),
            .cache = cache_.get(),
            .http = &http_,
            .read_wait = pellar::testing::kPatience,  // the tests of the wait set their own
            .min_fetch = 1000,
            .fill_chunk = 4000};
  }
  std::shared_ptr<NimbStream> Open(StreamOptions options) {
    // The query carries "dl.1.12.34", so the stream's item id is "12.34".
    auto made = Stream(options).Create("http://" + options.domain + "/get?dl.1.12.34&dSHA");
    // Null, with a test failure, if Create made another kind of stream.
    auto stream = std::dynamic_pointer_cast<NimbStream>(made);
    EXPECT_TRUE(stream);
    return stream;
  }
  // Reads from `offset` until `size` bytes came, or a read gave nothing.
  std::string ReadAt(bass::Streamer& stream, uint64_t offset, size_t size) {
    // Reads in steps of 700 bytes; a read of 0 or less ends the loop, and the result is cut to
    // `size`.
    EXPECT_TRUE(stream.Seek(offset));
    std::string got;
    std::vector<std::byte> buffer(700);
    while (got.size() < size) {
      int32_t n = stream.Read(buffer);
      if (n <= 0) break;
      got.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
    }
    return got.substr(0, std::min(got.size(), size));
  }
  int64_t BytesServed() const {
    int64_t total = 0;
    for (const auto& r : server_->requests()) {
      int64_t first = 0, last = 0;
      // Only ranges with both ends count, the last end capped at the final byte:
      // "bytes=19000-19999" on 20000 bytes counts 1000.
      if (std::sscanf(r.Header("Range").c_str(), "bytes=%ld-%ld", &first, &last) == 2)
        total += std::min<int64_t>(last, content_.size() - 1) - first + 1;
    }
    return total;
  }
  int Gets() const {
    int gets = 0;
    for (const auto& r : server_->requests()) gets += r.method == "GET";
    return gets;
  }

  pellar::testing::TempDir dir_;
  curl::Client http_{{.connect_timeout = pellar::testing::kPatience}};
  std::string content_ = Content(20000);
  std::unique_ptr<fakes::HttpServer> server_;
  std::unique_ptr<cache::ItemCache> cache_;
};

TEST_F(NimbStreamTest, ReadsTheWholeFileAndFillsTheCacheOnce) {
  auto stream = Open(Options());
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->Length(), content_.size());
  EXPECT_EQ(stream->ItemId(), "12.34");
  EXPECT_EQ(ReadAt(*stream, 0, content_.size()), content_);
  std::vector<std::byte> buffer(16);
  // -1 marks the end, unlike the 0 that a read gives while waiting for bytes.
  EXPECT_EQ(stream->Read(buffer), -1) << "the end";
  // The cache item is completed in the background, so this waits for it.
  ASSERT_TRUE(Eventually([&] { return cache_->ItemCachingPercentage("12.34") == 100; }));
  EXPECT_TRUE(cache_->IsItemLocked("12.34")) << "held while the stream is open";
  stream->Close();
  EXPECT_FALSE(cache_->IsItemLocked("12.34"));

  // Played again, the cached copy serves every read. The replay asks a server of its own: a
  // transfer of the first stream that its Close cut short may still reach the first server
  // after the Close, since the server reads each request in its own time.
  auto replay = ServeTheFile();
  ASSERT_TRUE(replay);
  auto again = Open(Options(replay.get()));
  EXPECT_EQ(ReadAt(*again, 0, content_.size()), content_);
  again->Close();
  EXPECT_EQ(replay->requests().size(), 1u) << "only the HEAD";
}

TEST_F(NimbStreamTest, ASeekIntoAnUnfetchedPartReadsThere) {
  // The filler's transfer from 0 comes 500 bytes each 50 ms, so bytes at 15000 arrive in time only
  // from a transfer begun at the seek.
  server_->Inject({.kind = fakes::HttpFault::Kind::kSlowBody,
                   .delay = 50ms,
                   .piece = 500,
                   .matches = [](const fakes::HttpRequest& r) {
                     return r.Header("Range").starts_with("bytes=0-");  // the filler's start
                   }});
  auto stream = Open(Options());
  ASSERT_TRUE(stream);
  EXPECT_EQ(ReadAt(*stream, 15000, 3000), content_.substr(15000, 3000));
  // A seek to exactly the length is allowed, and one byte past it is refused.
  EXPECT_TRUE(stream->Seek(content_.size())) << "to the very end";
  EXPECT_FALSE(stream->Seek(content_.size() + 1));
  std::vector<std::byte> buffer(16);
  EXPECT_EQ(stream->Read(buffer), -1);
}

TEST_F(NimbStreamTest, WithoutALengthNothingIsFetched) {
  struct Case {
    const char* name;
    fakes::HttpFault fault;
  } cases[] = {
      {"404", {.status = 404}},
      {"length 0", {.status = 200}},
      {"no answer", {.kind = fakes::HttpFault::Kind::kDrop}},
  };
  for (const Case& c : cases) {
    server_->ClearFaults();
    fakes::HttpFault fault = c.fault;
    // Each answer is applied to the HEAD only, so no length is known.
    fault.matches = [](const fakes::HttpRequest& r) { return r.method == "HEAD"; };
    server_->Inject(fault);
    auto stream = Open(Options());
    ASSERT_TRUE(stream) << c.name;
    EXPECT_EQ(stream->Length(), 0u) << c.name;
    std::vector<std::byte> buffer(16);
    EXPECT_EQ(stream->Read(buffer), -1) << c.name;
    stream->Close();
    // Without a length not a single GET is made.
    EXPECT_EQ(Gets(), 0) << c.name;
    EXPECT_FALSE(cache_->GetItem("12.34")) << c.name << ": no streaming item";
  }
}

TEST_F(NimbStreamTest, AStoredItemOfAnotherLengthIsMadeAgain) {
  // An item stored earlier under the same id with 5 bytes; its size differs from the server's
  // 20000, so the stream makes it again.
  ASSERT_TRUE(cache_->CreateItem("12.34", 5, "12.34"));
  ASSERT_TRUE(cache_->SetItemData("12.34", "wrong", 0));
  ASSERT_TRUE(cache_->CloseItem("12.34"));
  auto stream = Open(Options());
  ASSERT_TRUE(stream);
  EXPECT_EQ(ReadAt(*stream, 0, 5), content_.substr(0, 5));
  EXPECT_EQ(cache_->GetItem("12.34")->Meta().size, content_.size());
}

TEST_F(NimbStreamTest, AStalledServerGivesEmptyReadsAndCloseEndsItsTransfers) {
  auto options = Options();
  // A wait of 50 ms per read against a delay of an hour, so each read gives 0.
  options.read_wait = 50ms;
  server_->Inject({.kind = fakes::HttpFault::Kind::kSlowBody,
                   .delay = 1h,
                   .piece = 1,
                   .matches = [](const fakes::HttpRequest& r) { return r.method == "GET"; }});
  auto stream = Open(options);
  ASSERT_TRUE(stream);
  std::vector<std::byte> buffer(700);
  EXPECT_EQ(stream->Read(buffer), 0) << "nothing came in time";
  EXPECT_EQ(stream->Read(buffer), 0) << "the offset stays";
  stream->Close();  // returns although both transfers still wait for bytes
  EXPECT_FALSE(cache_->IsItemLocked("12.34"));
}

TEST_F(NimbStreamTest, ACutConnectionIsFetchedAgain) {
  // The first two GETs are cut after 100 bytes; later ones complete.
  server_->Inject({.kind = fakes::HttpFault::Kind::kCutBody,
                   .piece = 100,
                   .times = 2,
                   .matches = [](const fakes::HttpRequest& r) { return r.method == "GET"; }});
  auto stream = Open(Options());
  ASSERT_TRUE(stream);
  std::string got;
  std::vector<std::byte> buffer(700);
  for (int reads = 0; got.size() < content_.size() && reads < 1000; ++reads) {
    int32_t n = stream->Read(buffer);
    // A read may give 0 while a transfer is fetched again, but never an error.
    ASSERT_GE(n, 0);
    got.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
  }
  EXPECT_EQ(got, content_);
}

TEST_F(NimbStreamTest, ARangeAnsweredWholeIsRefused) {
  // Every GET answers 200 with the whole body, though a range was asked for.
  server_->Inject({.status = 200, .body = content_, .matches = [](const fakes::HttpRequest& r) {
                     return r.method == "GET";
                   }});
  auto options = Options();
  options.read_wait = 200ms;
  // No cache, so reads depend on the transfers alone.
  options.cache = nullptr;
  auto stream = Open(options);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->Length(), content_.size());
  std::vector<std::byte> buffer(700);
  // The whole-file answer is not used, so nothing can be read within the 200 ms wait.
  EXPECT_EQ(stream->Read(buffer), 0);
}

TEST_F(NimbStreamTest, ARangeAnsweredFromAnotherStartIsRefused) {
  // A server that answers every range as if it began at the file's start: the status, the
  // length and the count of bytes are those asked for, only the Content-Range tells.
  server_->Handle([this](const fakes::HttpRequest& r) {
    int64_t first = 0, last = 0;
    fakes::HttpRequest shifted = r;
    // Rewrites the Range to start at 0 with the same length: 5000-5999 becomes 0-999, so only
    // Content-Range shows the shift.
    for (auto& [name, value] : shifted.headers)
      if (strcasecmp(name.c_str(), "Range") == 0 &&
          std::sscanf(value.c_str(), "bytes=%ld-%ld", &first, &last) == 2)
        value = "bytes=0-" + std::to_string(last - first);
    return fakes::ServeContent(shifted, content_);
  });
  auto options = Options();
  options.cache = nullptr;
  auto stream = Open(options);
  ASSERT_TRUE(stream);
  EXPECT_EQ(ReadAt(*stream, 0, 1000), content_.substr(0, 1000));  // a range from 0 is right
  // The bytes from 5000 never come: a read of another stream that waits only a moment.
  options.read_wait = 200ms;
  auto refused = Open(options);
  ASSERT_TRUE(refused);
  // The only answers are bytes from 0, refused as the bytes from 5000, so the read gives nothing.
  const std::string later = ReadAt(*refused, 5000, 1000);
  EXPECT_EQ(later, "") << "the file's start was read as the bytes from 5000";
}

TEST_F(NimbStreamTest, TwoStreamsOfOneFileKeepTheItemForEachOther) {
  auto first = Open(Options());
  auto second = Open(Options());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(ReadAt(*first, 0, 3000), content_.substr(0, 3000));
  first->Close();
  // Each open stream holds the item; the lock goes with the last Close.
  EXPECT_TRUE(cache_->IsItemLocked("12.34")) << "the second stream still holds it";
  EXPECT_EQ(ReadAt(*second, 10000, 5000), content_.substr(10000, 5000));
  second->Close();
  EXPECT_FALSE(cache_->IsItemLocked("12.34"));
}

TEST_F(NimbStreamTest, WithoutACacheTheFetchedBytesServeTheReads) {
  auto options = Options();
  options.cache = nullptr;
  auto stream = Open(options);
  ASSERT_TRUE(stream);
  EXPECT_EQ(ReadAt(*stream, 0, content_.size()), content_);
  stream->Close();
  // At most 10% more than the content's size may be served, so reads inside a fetched range ask
  // for nothing new.
  EXPECT_LE(BytesServed(), static_cast<int64_t>(content_.size()) * 11 / 10)
      << "one fetch serves the reads inside it";
}

}  // namespace
}  // namespace pellar::streamer
