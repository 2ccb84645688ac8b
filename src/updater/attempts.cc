// The tries of a waiting release, recorded by the updater program and read at every start,
// so that a release that cannot be installed is neither tried at every start nor lost silently.

#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include <yaml-cpp/yaml.h>

#include "lib/log/log.h"
#include "lib/utils/local_file.h"
#include "updater/updater.h"

namespace pellar::updater {
namespace fs = std::filesystem;
namespace {

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

Result<InstallAttempts> ReadAttempts(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return Fail("no record of installation attempts");
  try {
    YAML::Node node = YAML::Load(in);
    if (!node.IsMap()) return Fail("could not parse " + file.string() + ": not a mapping");
    InstallAttempts attempts;
    if (node["archive"]) attempts.archive = node["archive"].as<std::string>();
    if (node["tries"]) attempts.tries = node["tries"].as<int>();
    if (node["error"]) attempts.error = node["error"].as<std::string>();
    if (node["told"]) attempts.told = node["told"].as<bool>();
    return attempts;
  } catch (const YAML::Exception& e) {
    return Fail("could not parse " + file.string() + ": " + e.what());
  }
}

Status WriteAttempts(const fs::path& file, const InstallAttempts& attempts) {
  YAML::Emitter out;
  out << YAML::BeginMap << YAML::Key << "archive" << YAML::Value << attempts.archive.string()
      << YAML::Key << "tries" << YAML::Value << attempts.tries << YAML::Key << "error"
      << YAML::Value << attempts.error << YAML::Key << "told" << YAML::Value << attempts.told
      << YAML::EndMap;
  // Replaced whole: the record is there whole or as it was.
  utils::RemoveReplacementLeftovers(file);
  if (Status written = utils::ReplaceFile(file, std::string(out.c_str()) + "\n", 0644); !written)
    return Fail(written.error().wrap("could not write " + file.string()));
  return {};
}

// The version of the archive's release; none when it recorded none (made by an older build).
std::optional<semver::Version> ArchiveVersion(const fs::path& archive) {
  const std::string text = ReadWhole(VersionPath(archive));
  if (semver::StrVer2Uint32(text) == 0) return std::nullopt;
  semver::Version version;
  version.Parse(text);
  return version;
}

void Updater::RemoveWaiting(const fs::path& archive) const {
  RemoveArchive(archive);
  std::error_code ec;
  fs::remove(marker_path_, ec);
}

void Updater::RemoveOldArchives(const semver::Version& running) const {
  std::optional<fs::path> waiting;
  if (auto named = ReadPathToUpdateArch(marker_path_)) waiting = *named;
  std::set<fs::path> archives;  // known by the files beside them
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(update_dir_, ec)) {
    const fs::path& path = entry.path();
    for (const fs::path& beside : {SignaturePath(""), VersionPath("")}) {
      const std::string suffix = beside.string();
      const std::string name = path.filename().string();
      if (name.size() > suffix.size() && name.ends_with(suffix))
        archives.insert(path.parent_path() / name.substr(0, name.size() - suffix.size()));
    }
  }
  for (const fs::path& archive : archives) {
    if (archive == waiting) continue;
    auto version = ArchiveVersion(archive);
    if (version && version->GreaterThan(running)) continue;  // a download not yet marked
    RemoveArchive(archive);
  }
}

bool Updater::KnownSignature(std::string_view signature) const {
  if (signature.empty()) return false;
  if (ReadWhole(update_dir_ / kDroppedName) == signature) return true;
  auto waiting = ReadPathToUpdateArch(marker_path_);
  std::error_code ec;
  return waiting && fs::exists(*waiting, ec) && ReadWhole(SignaturePath(*waiting)) == signature;
}

StartReview Updater::ReviewAtStart(const semver::Version& running) const {
  StartReview review = ReviewWaiting(running);
  RemoveOldArchives(running);
  return review;
}

StartReview Updater::ReviewWaiting(const semver::Version& running) const {
  StartReview review;
  const fs::path record = update_dir_ / kAttemptsName;
  std::error_code ec;
  auto archive = ReadPathToUpdateArch(marker_path_);
  if (archive && fs::exists(*archive, ec)) {
    if (auto version = ArchiveVersion(*archive); version && !version->GreaterThan(running)) {
      // This very version runs: the updater put it in place and was stopped before it said so.
      log::Info("the update " + archive->filename().string() + " is installed");
      RemoveWaiting(*archive);
      fs::remove(record, ec);
      review.installed = true;
      return review;
    }
  }
  auto attempts = ReadAttempts(record);
  if (attempts && !attempts->told && attempts->tries > 0)
    review.failure = "the update " + attempts->archive.filename().string() +
                     " could not be installed: " +
                     (attempts->error.empty() ? "its installation was stopped" : attempts->error);
  if (!archive || !fs::exists(*archive, ec)) {
    if (attempts) fs::remove(record, ec);  // nothing waits any more
    return review;
  }
  const bool tried = attempts && attempts->archive == *archive;
  if (tried && attempts->tries >= kInstallTries) {
    // Its last try failed: kept out until a newer release, by its signature.
    fs::rename(SignaturePath(*archive), update_dir_ / kDroppedName, ec);
    RemoveWaiting(*archive);
    fs::remove(record, ec);
    if (review.failure) *review.failure += "; it is not tried again until a newer release";
    return review;
  }
  if (tried && !attempts->told) {
    // The start right after the failure: told now, tried again at the next start.
    attempts->told = true;
    if (auto written = WriteAttempts(record, *attempts); !written)
      log::Error("could not record the update's attempts", {{"error", written.error()}});
    return review;
  }
  if (!tried && attempts) fs::remove(record, ec);  // of an archive that waits no more
  if (auto checked = Check(*archive); !checked) {
    RemoveWaiting(*archive);
    review.failure = checked.error()
                         .wrap("invalid update archive (" + archive->string() + ") was removed")
                         .message();
    return review;
  }
  review.install = true;
  return review;
}

}  // namespace pellar::updater
