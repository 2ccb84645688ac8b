#include "efs/efs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace pellar::efs {
namespace {

// The resident KiB of this process's mapping that holds `address`, from /proc/self/smaps.
long ResidentKiB(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long begin = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &begin, &end) == 2)
      inside = at >= begin && at < end;
    else if (inside && line.starts_with("Rss:"))
      return std::stol(line.substr(4));
  }
  return -1;
}

TEST(EfsTest, NamesMapBelowData) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "data/index.html"},
      {"", "data"},
      {"/", "data"},
      {"\\static\\js\\a.js\\", "data/static/js/a.js"},
      {"//x//", "data/x"},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(name2path(name), path) << name;
}

TEST(EfsTest, OpensFilesAndFoldersOfTheBuiltInSet) {
  auto index = Open("index.html");
  ASSERT_TRUE(index);
  EXPECT_FALSE(index->is_dir);
  EXPECT_NE(index->data.find("<title>Pellar</title>"), std::string_view::npos);
  EXPECT_EQ(*ReadFile("\\index.html"), index->data);  // backslashes work as slashes

  auto root = Open("");
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->is_dir);
  auto entries = ReadDir("/");
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"app.css", "app.js", "index.html", "updater.exe"}));

  EXPECT_TRUE(IsFileExists("app.js"));
  EXPECT_FALSE(IsFileExists("app"));  // a prefix of a name is no file
  auto missing = Open("nope.html");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorCode::kNotFound));
  EXPECT_FALSE(ReadFile(""));  // a folder has no content
}

TEST(EfsTest, CarriesTheUpdaterProgramAsBuilt) {
  std::ifstream in(UPDATER_EXE, std::ios::binary);
  std::string built((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(built.empty());
  auto updater = ReadFile("updater.exe");
  ASSERT_TRUE(updater);
  EXPECT_TRUE(*updater == built);  // not EXPECT_EQ: a mismatch would print megabytes
}

TEST(EfsTest, AFileReadOnceGivesItsPagesBack) {
  auto updater = ReadFile("updater.exe");
  ASSERT_TRUE(updater);
  const std::string bytes(*updater);  // every page read
  const long read = ResidentKiB(updater->data());
  ReleasePages(*updater);
  const long released = ResidentKiB(updater->data());
  // All but the two pages at the ends, which other data shares.
  EXPECT_LE(released, read - static_cast<long>(updater->size() / 1024) + 8)
      << read << " KiB before";
  EXPECT_TRUE(*updater == bytes);  // read again from the program file
}

}  // namespace
}  // namespace pellar::efs
