#pragma once
// A fresh temporary folder for one test, removed with everything in it afterwards. It stands
// wherever a path does.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace pellar::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellar-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("could not make a temporary folder");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  operator const std::filesystem::path&() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace pellar::testing
