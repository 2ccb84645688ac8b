#include <gtest/gtest.h>

#include "db/driver/sqldriver/fixture.h"
#include "lib/sqlite/database.h"

namespace pellar::driver::sqldriver {
namespace {

using api::Track;

class StatisticsTest : public DriverTest {
 protected:
  // The plan of a track look-up by name, as a connection opened now makes it.
  std::string LookUpPlan() {
    auto db = sqlite::Database::Open(dir_ / "library");
    EXPECT_TRUE(db) << db.error().message();
    auto stmt = db->Prepare(
        "EXPLAIN QUERY PLAN SELECT * FROM tracks WHERE normalizedName = 'x' AND isDeleted = 0");
    EXPECT_TRUE(stmt) << stmt.error().message();
    std::string plan;
    while (*stmt->Step()) plan += std::string(stmt->ColumnText(3));
    return plan;
  }

  void Write(int count) {
    std::vector<Track> tracks;
    for (int i = 0; i < count; ++i) tracks.push_back(MakeTrack("t" + std::to_string(written_++)));
    ASSERT_TRUE(driver_->BatchUpsert(tracks, 100));
  }

  int written_ = 0;
};

// Look-ups in a table that started empty stop taking the flag's index once it has grown, also
// after the table was dropped and created again.
TEST_F(StatisticsTest, TableThatStartedEmptyIsAnalyzedOnceGrown) {
  const std::string by_flag = "SEARCH tracks USING INDEX idx_tracks_is_deleted (isDeleted=?)";
  const std::string by_name =
      "SEARCH tracks USING INDEX idx_tracks_normalized_name (normalizedName=?)";
  EXPECT_EQ(LookUpPlan(), by_flag);
  Write(99);
  EXPECT_EQ(LookUpPlan(), by_flag);
  Write(1);
  EXPECT_EQ(LookUpPlan(), by_name);
  // The driver's own connections plan with the statistics too: they still work.
  EXPECT_EQ(*driver_->Count(Track::default_instance(), nullptr), 100);

  const Record* tracks[] = {&Track::default_instance()};
  ASSERT_TRUE(driver_->DropTables(tracks));
  ASSERT_TRUE(driver_->CreateTable(Track::default_instance()));
  EXPECT_EQ(LookUpPlan(), by_flag);
  Write(100);
  EXPECT_EQ(LookUpPlan(), by_name);
}

}  // namespace
}  // namespace pellar::driver::sqldriver
