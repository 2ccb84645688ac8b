#include "media_fixtures/made_once.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <system_error>

#include "media_fixtures/media_fixtures.h"

namespace pellar::testing {

namespace {

// The recipe's name among the made folders: FNV-1a's 64 bits, in hexadecimal.
std::string NameOf(std::string_view recipe) {
  std::uint64_t hash = 0xcbf29ce484222325;
  for (unsigned char c : recipe) hash = (hash ^ c) * 0x100000001b3;
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  return name;
}

constexpr const char* kRecipeFile = "recipe";

}  // namespace

std::filesystem::path MadeOnce(const std::string& recipe,
                               const std::function<bool(const std::filesystem::path&)>& make) {
  namespace fs = std::filesystem;
  const fs::path root = PELLAR_MADE_MEDIA_DIR;
  const fs::path made = root / NameOf(recipe);
  std::error_code ec;
  // A folder there is whole: it is filled under another name and renamed at once.
  if (fs::exists(made / kRecipeFile, ec)) {
    if (ReadFile(made / kRecipeFile) == recipe) return made;
    std::cerr << "two recipes have the name " << made << ":\n" << recipe << "\n";
    return {};
  }
  static std::atomic<int> parts{0};
  const fs::path part = root / (made.filename().string() + ".part-" + std::to_string(::getpid()) +
                                "-" + std::to_string(parts++));
  fs::create_directories(part, ec);
  if (ec) {
    std::cerr << "could not make " << part << ": " << ec.message() << "\n";
    return {};
  }
  if (!make(part)) {
    fs::remove_all(part, ec);
    return {};
  }
  WriteFile(part / kRecipeFile, recipe);
  fs::rename(part, made, ec);
  if (ec) {  // another process made it meanwhile: its folder serves
    fs::remove_all(part, ec);
    if (!fs::exists(made / kRecipeFile, ec)) return {};
  }
  return made;
}

bool MakeWithFfmpeg(const std::filesystem::path& path, const std::string& args) {
  // The output's extension chooses its container; its name stays out of the recipe.
  const std::string name = "made" + path.extension().string();
  const std::filesystem::path made = MadeOnce("ffmpeg " + args + " " + name, [&](const auto& into) {
    return Run("ffmpeg -nostdin -v error -y " + args + " " + Quote(into / name));
  });
  if (made.empty()) return false;
  std::error_code ec;
  std::filesystem::copy_file(made / name, path, std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (ec) std::cerr << "could not copy " << made / name << " to " << path << ": " << ec.message();
  return !ec;
}

}  // namespace pellar::testing
