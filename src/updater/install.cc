// Installing a release: the archive is unpacked into a staging folder beside the application's
// folder, which then takes the application folder's place in two renames, so that a failed
// extraction leaves the installed program as it was.

#include <algorithm>
#include <fstream>

#include "lib/archive/archive.h"
#include "lib/log/log.h"
#include "updater/updater.h"

namespace pellar::updater {
namespace fs = std::filesystem;
namespace {

// The application's own entries, as "app.bundle" lists them (relative to the folder; blank
// lines and lines naming the folder itself or what lies outside it are skipped).
Result<std::vector<fs::path>> ReadBundle(const fs::path& app_dir) {
  std::ifstream in(app_dir / kBundleName);
  if (!in) return Fail("could not open " + (app_dir / kBundleName).string());
  std::vector<fs::path> entries;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    fs::path normal = fs::path(line).lexically_normal();
    if (normal.is_absolute() || normal.empty() || normal == "." || *normal.begin() == "..")
      continue;
    entries.push_back(*normal.begin());
  }
  if (in.bad()) return Fail("could not read " + (app_dir / kBundleName).string());
  return entries;
}

fs::path Beside(const fs::path& dir, std::string_view suffix) {
  return dir.parent_path() / ("." + dir.filename().string() + std::string(suffix));
}

}  // namespace

Status Updater::ReplaceApp(const fs::path& archive,
                           const std::function<void(int64_t)>& on_read) const {
  const fs::path app_dir = app_binary_path_.parent_path();
  auto bundle = ReadBundle(app_dir);
  if (!bundle) return Fail(bundle.error());

  const fs::path staging = Beside(app_dir, ".staging");
  const fs::path old = Beside(app_dir, ".old");
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::remove_all(old, ec);
  if (!fs::create_directory(staging, ec))
    return Fail(Error(ec ? ec.message() : "exists").wrap("could not create " + staging.string()));
  if (auto extracted = archive::Extract(archive, staging, on_read); !extracted) {
    fs::remove_all(staging, ec);
    return extracted;
  }
  fs::rename(app_dir, old, ec);
  if (ec) {
    fs::remove_all(staging, ec);
    return Fail(Error(ec.message()).wrap("could not move " + app_dir.string() + " aside"));
  }
  // What the folder holds besides the application (the user's files, maybe the data folder)
  // moves across; a name the new release brings itself is the release's.
  std::vector<fs::path> names, kept;
  for (const auto& item : fs::directory_iterator(old, ec)) names.push_back(item.path().filename());
  for (const auto& name : names) {
    if (std::find(bundle->begin(), bundle->end(), name) != bundle->end()) continue;
    std::error_code moved;
    if (fs::exists(fs::symlink_status(staging / name, moved))) continue;
    fs::rename(old / name, staging / name, moved);
    if (moved)
      log::Error("could not keep " + (old / name).string() + ": " + moved.message());
    else
      kept.push_back(name);
  }
  fs::rename(staging, app_dir, ec);
  if (ec) {
    std::error_code back;
    for (const auto& name : kept) fs::rename(staging / name, old / name, back);
    fs::rename(old, app_dir, back);
    fs::remove_all(staging, back);
    return Fail(Error(ec.message()).wrap("could not move the new release in"));
  }
  fs::remove_all(old, ec);
  if (ec) log::Error("could not remove old app file", {{"error", ec.message()}});
  return {};
}

}  // namespace pellar::updater
