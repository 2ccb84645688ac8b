#include "db/library/listing.h"

#include <gtest/gtest.h>

#include "rpc/message.h"
#include "services/api/v1/json.h"
#include "services/api/v1/records.h"

namespace pellar::library {
namespace {

const OrderColumns kTrackColumns{
    api::Track::descriptor(),
    {api::Album::descriptor(), api::Artist::descriptor()},
    {{"album", "albums.normalizedName"}, {"artist", "artists.normalizedName"}}};

TEST(OrderTermsTest, TranslatesKnownKeys) {
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> terms;
  };
  const Case cases[] = {
      {{}, {}},
      {{"name"}, {"name"}},
      {{"-dateAdded"}, {"dateAdded desc"}},
      {{"album"}, {"albums.normalizedName"}},
      {{"-artist", "trackNumber"}, {"artists.normalizedName desc", "trackNumber"}},
      {{"tracks.trackNumber"}, {"tracks.trackNumber"}},
      {{"-albums.name", "artists.dateAdded"}, {"albums.name desc", "artists.dateAdded"}},
  };
  for (const Case& c : cases) {
    auto terms = OrderTerms(c.keys, kTrackColumns);
    ASSERT_TRUE(terms) << terms.error().message();
    EXPECT_EQ(*terms, c.terms);
  }
}

TEST(OrderTermsTest, RefusesWhatIsNoColumnOfTheTables) {
  const char* refused[] = {
      "",
      "-",
      "--name",
      "nosuch",
      "name desc",
      "name; DROP TABLE tracks",
      "playlists.name",  // a table the list does not join
      "albums.nosuch",
      "artistId",  // a column of albums, not of tracks
      "albums.",
      ".name",
      "Album",  // aliases match exactly
      "(select 1)",
  };
  for (const char* key : refused) {
    auto terms = OrderTerms(std::vector<std::string>{"name", key}, kTrackColumns);
    ASSERT_FALSE(terms) << key;
    EXPECT_EQ(terms.error().code(), ErrorCode::kInvalidArgument);
    EXPECT_EQ(terms.error().message(), "invalid order key \"" + std::string(key) + "\"");
  }
}

TEST(PageOfTest, FollowsThePagingRules) {
  const std::vector<std::string> by_date = {"-dateAdded"};
  struct Case {
    int64_t limit;
    std::vector<std::string> order;
    const std::vector<std::string>* default_order;
    int64_t want_limit;
    std::vector<std::string> want_order;
  };
  const Case cases[] = {
      {0, {}, &by_date, 100, by_date},
      {0, {"name"}, &by_date, 100, by_date},  // a page of 100 takes the default order
      {5, {}, &by_date, 5, by_date},
      {5, {"name"}, &by_date, 5, {"name"}},
      {-1, {}, &by_date, -1, by_date},  // kept: no limit
      {0, {"name"}, nullptr, 100, {"name"}},
      {0, {}, nullptr, 100, {}},
  };
  for (const Case& c : cases) {
    Page page =
        PageOf(ListParams{.offset = 7, .limit = c.limit, .order = c.order}, c.default_order);
    EXPECT_EQ(page.offset, 7);
    EXPECT_EQ(page.limit, c.want_limit);
    EXPECT_EQ(page.order, c.want_order);
  }
}

TEST(FilterWhereTest, NormalisesAndJoinsColumnsWithOr) {
  EXPECT_TRUE(FilterWhere("   ", {"normalizedName"}).empty());
  auto where = FilterWhere(" Zoë  ＢＥＡＴ ", {"artists.normalizedName", "tracks.normalizedName"});
  ASSERT_EQ(where.size(), 1u);
  ASSERT_TRUE(where[0].is_group());
  ASSERT_EQ(where[0].group.size(), 2u);
  for (const auto& item : where[0].group) {
    EXPECT_EQ(item.op, driver::FieldOpLike);
    EXPECT_EQ(item.join_op, driver::WhereItemOpOr);
    EXPECT_EQ(item.value, driver::Value("zoe  beat"));
  }
  EXPECT_EQ(where[0].group[1].field, "tracks.normalizedName");
}

TEST(ListAnswerTest, WritesTotalAndRecords) {
  std::vector<api::Artist> artists(2);
  artists[0].set_name("A");
  artists[1].set_name("B");
  artists[1].set_albumscount(3);
  auto answer = ListAnswer(9, artists);
  ASSERT_TRUE(answer && *answer);
  // The reply's bytes are those of the document the records' JSON reads into, in field order.
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (api::Artist& artist : artists) {
    auto text = api::MarshalJSON(artist);
    ASSERT_TRUE(text) << text.error().message();
    items.push_back(nlohmann::ordered_json::parse(*text));
  }
  const nlohmann::ordered_json document{{"total", 9}, {"items", items}};
  EXPECT_EQ(rpc::Encode("u", "library.artists", *answer, {}),
            rpc::Encode("u", "library.artists", rpc::Data::Text(rpc::DumpJson(document)), {}));
  EXPECT_EQ((**answer)["total"], 9);
  ASSERT_EQ((**answer)["items"].size(), 2u);
  EXPECT_EQ((**answer)["items"][1]["name"], "B");
  EXPECT_TRUE((**answer)["items"][0]["id"].is_null());
}

}  // namespace
}  // namespace pellar::library
