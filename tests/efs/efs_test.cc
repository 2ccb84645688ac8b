#include "efs/efs.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pellar::efs {
namespace {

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

}  // namespace
}  // namespace pellar::efs
