#pragma once
// The library over a fresh SQLite file in a test's temporary folder, and its rows read back.
//
//   driver_ = testing::NewLibraryFile(dir_ / "library");  // every table of the library made
//   ASSERT_TRUE(driver_);
//   auto tracks = testing::All<api::Track>(*driver_);     // by id

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/driver/driver.h"
#include "db/driver/sqldriver/sql_driver.h"
#include "db/library/library.h"

namespace pellar::testing {

// Opens (or creates) the SQLite file, making no table; null, the test failed, when it cannot be.
inline std::unique_ptr<driver::sqldriver::SqlDriver> OpenLibraryFile(
    const std::filesystem::path& file) {
  auto opened = driver::sqldriver::SqlDriver::Open({file});
  if (!opened) {
    ADD_FAILURE() << "could not open " << file << ": " << opened.error().message();
    return nullptr;
  }
  return std::move(*opened);
}

// The same, with every table of the library made.
inline std::unique_ptr<driver::sqldriver::SqlDriver> NewLibraryFile(
    const std::filesystem::path& file) {
  auto driver = OpenLibraryFile(file);
  if (driver) library::CreateTables(*driver);
  return driver;
}

// Every row of the kind, ordered by the column `order`.
template <class T>
std::vector<T> All(driver::Driver& driver, std::string order = "id") {
  std::vector<T> rows;
  driver::Query query;
  query.order = {std::move(order)};
  EXPECT_TRUE(driver.Find(rows, &query));
  return rows;
}

}  // namespace pellar::testing
