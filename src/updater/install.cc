// Installing a release so that a stop at any moment leaves an application folder: the new
// folder is made whole beside the old one (the release's files, then every other entry of the
// old folder, the user's, linked across), and one exchange of the two names puts it in place.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "lib/archive/archive.h"
#include "lib/log/log.h"
#include "updater/updater.h"

namespace pellar::updater {
namespace fs = std::filesystem;
namespace {

// The top-level names "app.bundle" lists (blank lines and lines naming the folder itself or
// what lies outside it are skipped); none when there is no list.
Result<std::set<fs::path>> ReadBundle(const fs::path& app_dir) {
  const fs::path file = app_dir / kBundleName;
  std::set<fs::path> entries;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return entries;
  std::ifstream in(file);
  if (!in) return Fail("could not open " + file.string());
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    fs::path normal = fs::path(line).lexically_normal();
    if (normal.is_absolute() || normal.empty() || normal == "." || *normal.begin() == "..")
      continue;
    entries.insert(*normal.begin());
  }
  if (in.bad()) return Fail("could not read " + file.string());
  return entries;
}

// Makes `to` hold what `from` holds: folders made anew, files linked (copied where the file
// system has no links), symbolic links copied; `step` after each entry.
Status LinkTree(const fs::path& from, const fs::path& to,
                const std::function<void(std::string_view)>& step) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(from, ec);
  if (ec) return Fail(Error(ec.message()).wrap("could not read " + from.string()));
  if (fs::is_symlink(status)) {
    fs::copy_symlink(from, to, ec);
  } else if (fs::is_directory(status)) {
    if (::mkdir(to.c_str(), static_cast<mode_t>(status.permissions())) != 0)
      return Fail(SystemError("could not create " + to.string(), errno));
    step("linked");
    std::vector<fs::path> names;
    for (const auto& item : fs::directory_iterator(from, ec)) names.push_back(item.path());
    if (ec) return Fail(Error(ec.message()).wrap("could not list " + from.string()));
    for (const auto& item : names)
      if (auto linked = LinkTree(item, to / item.filename(), step); !linked) return linked;
    return {};
  } else if (fs::is_regular_file(status)) {
    if (::link(from.c_str(), to.c_str()) != 0) fs::copy_file(from, to, ec);
  } else {
    log::Error("not kept in the new release's folder: " + from.string() +
               " (not a file, folder or link)");
    return {};
  }
  if (ec) return Fail(Error(ec.message()).wrap("could not keep " + from.string()));
  step("linked");
  return {};
}

// Swaps the two folders' names in one step; false where the file system cannot.
bool Exchange(const fs::path& a, const fs::path& b, std::error_code& ec) {
  if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
    return true;
  ec = std::error_code(errno, std::generic_category());
  return false;
}

}  // namespace

fs::path BesideApp(const fs::path& app_dir, std::string_view suffix) {
  return app_dir.parent_path() / ("." + app_dir.filename().string() + std::string(suffix));
}

Status RecoverApp(const fs::path& app_dir) {
  const fs::path staging = BesideApp(app_dir, kStagingSuffix);
  const fs::path old = BesideApp(app_dir, kOldSuffix);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(app_dir, ec)) && fs::is_directory(old, ec)) {
    // Stopped between the two renames: the old folder was moved aside, the new not yet in.
    fs::rename(old, app_dir, ec);
    if (ec) return Fail(Error(ec.message()).wrap("could not restore " + app_dir.string()));
    log::Info("restored " + app_dir.string() + " after an installation that did not end");
  }
  if (!fs::exists(fs::symlink_status(app_dir, ec))) return {};  // nothing to put back
  for (const fs::path& left : {staging, old}) {
    if (!fs::exists(fs::symlink_status(left, ec))) continue;
    fs::remove_all(left, ec);
    if (ec) return Fail(Error(ec.message()).wrap("could not remove " + left.string()));
  }
  return {};
}

Status InstallApp(const fs::path& archive, const fs::path& app_dir, const InstallOptions& options) {
  const auto step = [&](std::string_view what) {
    if (options.on_step) options.on_step(what);
  };
  if (auto recovered = RecoverApp(app_dir); !recovered) return recovered;
  auto bundle = ReadBundle(app_dir);
  if (!bundle) return Fail(bundle.error());

  const fs::path staging = BesideApp(app_dir, kStagingSuffix);
  const fs::path old = BesideApp(app_dir, kOldSuffix);
  std::error_code ec;
  if (!fs::create_directory(staging, ec))
    return Fail(Error(ec ? ec.message() : "exists").wrap("could not create " + staging.string()));
  step("staging made");
  auto abandon = [&](Error error) -> Status {
    std::error_code removed;
    fs::remove_all(staging, removed);
    return Fail(std::move(error));
  };
  if (auto extracted = archive::Extract(archive, staging, options.on_read); !extracted)
    return abandon(extracted.error());
  step("extracted");

  // The application's own entries are those the release brings and those the old list names;
  // every other entry of the folder is the user's and comes along.
  std::set<fs::path> own = *bundle;
  for (const auto& item : fs::directory_iterator(staging, ec)) own.insert(item.path().filename());
  if (ec) return abandon(Error(ec.message()).wrap("could not list " + staging.string()));
  std::vector<fs::path> kept;
  for (const auto& item : fs::directory_iterator(app_dir, ec))
    if (!own.contains(item.path().filename())) kept.push_back(item.path().filename());
  if (ec) return abandon(Error(ec.message()).wrap("could not list " + app_dir.string()));
  std::sort(kept.begin(), kept.end());
  for (const auto& name : kept)
    if (auto linked = LinkTree(app_dir / name, staging / name, step); !linked)
      return abandon(linked.error());
  step("staged");

  if (!options.exchange || !Exchange(app_dir, staging, ec)) {
    // No exchange on this file system: two renames, which a start mends when stopped between.
    ec.clear();
    fs::rename(app_dir, old, ec);
    if (ec)
      return abandon(Error(ec.message()).wrap("could not move " + app_dir.string() + " aside"));
    step("moved aside");
    fs::rename(staging, app_dir, ec);
    if (ec) {
      std::error_code back;
      fs::rename(old, app_dir, back);
      return abandon(Error(ec.message()).wrap("could not move the new release in"));
    }
  }
  step("swapped");
  // Whichever name the old folder now has.
  for (const fs::path& left : {staging, old}) {
    fs::remove_all(left, ec);
    if (ec) log::Error("could not remove old app file", {{"error", ec.message()}});
  }
  step("old removed");
  return {};
}

}  // namespace pellar::updater
