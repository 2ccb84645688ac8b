#pragma once
// A driver over a fresh SQLite file in a temporary folder, and small record makers.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "db/driver/sqldriver/sql_driver.h"
#include "ptypes/objectid/objectid.h"
#include "services/api/v1/records.h"
#include "testing/temp_dir.h"

namespace pellar::driver::sqldriver {

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = OpenDriver();
    ASSERT_TRUE(driver_->CreateTable(api::Track::default_instance()));
    ASSERT_TRUE(driver_->CreateTable(api::Album::default_instance()));
  }
  void TearDown() override {
    if (driver_) (void)driver_->Close();
    driver_.reset();
  }

  std::unique_ptr<SqlDriver> OpenDriver() {
    auto opened = SqlDriver::Open(Config{dir_ / "library"});
    EXPECT_TRUE(opened) << opened.error().message();
    return std::move(*opened);
  }

  static objectid::ObjectId NewId() { return objectid::FromOid(objectid::NewOid()); }

  static api::Track MakeTrack(std::string name, uint32_t number = 0) {
    api::Track track;
    *track.mutable_id() = NewId();
    track.set_name(name);
    track.set_normalizedname(std::move(name));
    track.set_tracknumber(number);
    // Flags read back present (false) from their columns; set them so records compare whole.
    track.mutable_isdeleted()->set_v(false);
    track.mutable_iscompilation()->set_v(false);
    track.mutable_partial()->set_v(false);
    return track;
  }

  pellar::testing::TempDir dir_;
  std::unique_ptr<SqlDriver> driver_;
};

}  // namespace pellar::driver::sqldriver
