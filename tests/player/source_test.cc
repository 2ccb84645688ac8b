#include "player/source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/item_cache.h"
#include "testing/temp_dir.h"

namespace pellar::player {
namespace {

constexpr const char* kRecord = "0123456789abcdef01234567";

class SourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cache = cache::ItemCache::Open(dir_.path());
    ASSERT_TRUE(cache);
    offline_ = std::move(*cache);
  }
  // An offline copy of `size` bytes of which `stored` are there.
  void Copy(const std::string& key, int stored, int size = 100) {
    ASSERT_TRUE(offline_->CreateItem(key, size, key + ".flac"));
    ASSERT_TRUE(offline_->SetItemData(key, std::string(stored, 'x'), 0));
  }
  std::string Resolve(const std::string& text) {
    return NewSource(text, offline_.get(),
                     [this](const std::string& id) -> Result<std::string> {
                       asked_.push_back(id);
                       // An empty identifier fails, so the source plays its own text.
                       if (id.empty()) return Fail("no such file");
                       // The address ends with the identifier asked for, so a test can see which
                       // one it was.
                       return "http://files.example/get?dl.0." + id;
                     })
        ->String();
  }
  std::string PathOf(const std::string& key) { return (dir_.path() / (key + ".flac")).string(); }

  pellar::testing::TempDir dir_;
  std::unique_ptr<cache::ItemCache> offline_;
  std::vector<std::string> asked_;
};

TEST_F(SourceTest, ACompleteOfflineCopyIsPreferred) {
  const std::string own = std::string("12.34_") + kRecord;
  Copy(own, 100);
  EXPECT_EQ(Resolve("nimb://track/" + own), PathOf(own));
  EXPECT_TRUE(asked_.empty()) << "no download address is asked for";

  // Another record's complete copy of the same cloud file serves too.
  Copy("56.78_" + std::string(24, 'a'), 100);
  EXPECT_EQ(Resolve("nimb://playlistItem/56.78_" + std::string(kRecord)),
            PathOf("56.78_" + std::string(24, 'a')));
  EXPECT_EQ(Resolve("nimb://file/56.78"), PathOf("56.78_" + std::string(24, 'a')));
}

TEST_F(SourceTest, AnIncompleteCopyPlaysFromTheCloud) {
  const std::string own = std::string("12.34_") + kRecord;
  Copy(own, 99);
  // 99 of 100 bytes is incomplete, so the callback is asked for file 12.34 and its address is
  // played.
  EXPECT_EQ(Resolve("nimb://track/" + own), "http://files.example/get?dl.0.12.34");
  EXPECT_EQ(asked_, std::vector<std::string>{"12.34"});
}

TEST_F(SourceTest, TextsThatAreNoCloudItemPassUnchanged) {
  // Each fails one rule: no nimb scheme, a record part of 23 or 25 digits, no dot in the
  // identifier, a trailing slash, or the album kind.
  const char* texts[] = {
      "/music/a.flac",
      "http://radio.example/stream",
      "https://radio.example/stream",
      "icy://radio.example/stream",
      "nimb://track/12.34_0123456789abcdef0123456",    // 23 hexadecimal digits
      "nimb://track/12.34_0123456789abcdef012345678",  // 25
      "nimb://track/1234_0123456789abcdef01234567",    // no dot
      "nimb://track/12.34/",
      "nimb://album/12.34",
  };
  for (const char* text : texts) {
    EXPECT_EQ(Resolve(text), text) << text;
    EXPECT_FALSE(IsNimbSource(text)) << text;
  }
  EXPECT_TRUE(asked_.empty());
}

TEST_F(SourceTest, IdentifiersByKind) {
  struct Case {
    const char* text;
    const char* file_item_id;
    const char* library_item_id;
  } cases[] = {
      {"nimb://track/12.34", "12.34", "12.34"},
      {"nimb://track/12.34_0123456789abcdef01234567", "12.34", "12.34_0123456789abcdef01234567"},
      {"nimb://playlistItem/1.2_0123456789ABCDEF01234567", "1.2", "1.2_0123456789ABCDEF01234567"},
      {"nimb://file/12.34", "12.34", ""},
      {"NIMB://TRACK/12.34", "", ""},  // the kind must be written exactly
      {"nimb://not-a-cloud-item", "", ""},
  };
  for (const Case& c : cases) {
    // No callback is given, since only the identifiers are read.
    SourceNimb source(c.text, nullptr);
    EXPECT_EQ(source.FileItemId(), c.file_item_id) << c.text;
    EXPECT_EQ(source.LibraryItemId(), c.library_item_id) << c.text;
  }
}

TEST_F(SourceTest, WithoutADownloadAddressTheTextItselfIsPlayed) {
  // The kind in capitals leaves the identifier empty; the address cannot be had.
  EXPECT_EQ(Resolve("NIMB://TRACK/12.34"), "NIMB://TRACK/12.34");
  // The callback is still asked, with the empty identifier, and its failure leaves the text as it
  // was.
  EXPECT_EQ(asked_, std::vector<std::string>{""});

  SourceNimb without_service("nimb://track/12.34", nullptr);
  auto url = without_service.Url();
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message(), "could not get download url: player service is not available");
  EXPECT_EQ(without_service.String(), "nimb://track/12.34");

  // Without an offline cache the cloud is asked.
  EXPECT_EQ(NewSource("nimb://file/3.4", nullptr,
                      [](const std::string& id) -> Result<std::string> { return "http://h/" + id; })
                ->String(),
            "http://h/3.4");
}

}  // namespace
}  // namespace pellar::player
