#pragma once
// Everything about a release but the program's status bookkeeping: the look-up at the release
// service, the download of the signed archive into the updates folder, the ".update" marker
// that names it, the check and hand-over to the updater program, and (for that program) the
// installation into the application's folder.
//
// Files in "updates" of the data folder: "updater.yml" (written at every start) and
// "updater.exe" (written by a start that finds it missing or different), the downloaded
// archive with its signature and its release's version beside it ("<archive>.sig", 64 bytes,
// and "<archive>.version"), ".update", whose
// whole content is the archive's absolute path, and, once an installation was tried,
// ".update.attempts", the tries of the waiting archive and how the last ended, and
// ".update.dropped", the signature of a release dropped after its last try failed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/context/context.h"
#include "lib/errors/error.h"
#include "lib/semver/version.h"
#include "updater/release.h"

namespace pellar::curl {
class Client;
}

namespace pellar::updater {

inline constexpr const char* kUpdatesFolder = "updates";
inline constexpr const char* kMarkerName = ".update";
inline constexpr const char* kConfigName = "updater.yml";
inline constexpr const char* kProgramName = "updater.exe";
inline constexpr const char* kBundleName = "app.bundle";
inline constexpr const char* kAttemptsName = ".update.attempts";
inline constexpr const char* kDroppedName = ".update.dropped";
// Beside the application's folder "<folder>" while a release is installed.
inline constexpr const char* kStagingSuffix = ".staging";
inline constexpr const char* kOldSuffix = ".old";
// A release whose installation failed is tried once more, at a later start, then dropped
// until a newer one.
inline constexpr int kInstallTries = 2;

// The setting that names another release key than the built-in one (64 hexadecimal digits).
inline constexpr const char* kPublicKeySetting = "PELLAR_UPDATE_PUBLIC_KEY";

// The raw 32-byte public key that release archives must be signed for (a build setting).
std::string BuiltInPublicKey();
// The key that the setting's value names; the built-in one when the value is empty.
Result<std::string> PublicKeyFromSetting(std::string_view hex);

// The tries of the waiting archive, as the updater program records them.
struct InstallAttempts {
  std::filesystem::path archive;
  int tries = 0;
  std::string error;  // how the last try ended; empty while it runs (or when it was stopped)
  bool told = false;  // whether a start has told the user of the last failure
};
Result<InstallAttempts> ReadAttempts(const std::filesystem::path& file);
Status WriteAttempts(const std::filesystem::path& file, const InstallAttempts& attempts);

// What a start does with the waiting release.
struct StartReview {
  bool install = false;    // hand it over to the updater program
  bool installed = false;  // it was in place already: the updater stopped after the swap
  // The last installation's failure, when no start has told of it yet (logged and pushed
  // once), or why the waiting archive was removed.
  std::optional<std::string> failure;
};

class Updater {
 public:
  struct Options {
    std::filesystem::path data_dir;
    std::filesystem::path app_binary_path;
    std::string release_url;             // the look-up address; empty for the updater program
    std::string public_key;              // raw 32 bytes; empty: the built-in key
    const curl::Client* http = nullptr;  // needed for the look-up and the download
  };
  explicit Updater(Options options);

  const std::filesystem::path& update_dir() const { return update_dir_; }
  const std::filesystem::path& marker_path() const { return marker_path_; }
  // Whether releases can be looked up and fetched at all (the HTTP client can make requests).
  Status CanFetch() const;

  // Whether the latest release is newer than `current`, and neither the one waiting to be
  // installed nor one dropped after its installation failed; a failed look-up is logged and
  // false.
  bool CheckNewVersion(const Context& ctx, const semver::Version& current) const;
  // Downloads the latest release's archive into the updates folder, its signature checked
  // and stored beside it; the archive's path.
  Result<std::filesystem::path> DownloadArch(const Context& ctx) const;
  // Writes the marker naming the archive.
  Status CreateDotUpdateFile(const std::filesystem::path& archive) const;
  // Whether the marker names an archive that exists.
  bool HasUpdate() const;
  // Start-up's look at the waiting release: one that failed to install is held back at the
  // start after the failure, tried once more at the next, and dropped (archive and marker
  // removed, its signature kept) at the start after its last failure; an archive that fails
  // its check is removed. One not newer than `running` is in place already (the updater was
  // stopped after it put it there): installed, not tried again. Then the archives of releases
  // not newer than `running`, and those that recorded no version, go, but the waiting one.
  StartReview ReviewAtStart(const semver::Version& running) const;
  // Start-up's hand-over: checks the waiting archive and starts the updater program; an
  // archive that fails the check is removed.
  Status Update() const;
  // Starts "updater.exe" in the updates folder, working there.
  Status Run() const;
  // Whether the archive opens and carries a valid signature.
  Status Check(const std::filesystem::path& archive) const;
  // For the updater program: mends a stopped installation's folders, checks the archive
  // again, installs it into the application's folder and removes the marker; each try and
  // how it ended is recorded for the next start. `on_read` gets the bytes of each read of the
  // archive.
  Status ApplyUpdate(const std::function<void(int64_t)>& on_read = nullptr) const;
  // Starts the application again, working in the data folder.
  Status StartApp() const;

  Result<Release> GetLatestRelease(const Context& ctx) const;
  std::filesystem::path app_dir() const { return app_binary_path_.parent_path(); }

 private:
  // Removes the archive, its signature, its version and the marker.
  void RemoveWaiting(const std::filesystem::path& archive) const;
  StartReview ReviewWaiting(const semver::Version& running) const;
  // The archives but the waiting one whose release is not newer than `running` or unknown.
  void RemoveOldArchives(const semver::Version& running) const;
  // Whether `signature` (raw) is the waiting archive's or the dropped release's.
  bool KnownSignature(std::string_view signature) const;

  std::string release_url_;
  std::filesystem::path data_dir_;
  std::filesystem::path app_binary_path_;
  std::filesystem::path update_dir_;
  std::filesystem::path marker_path_;
  std::string public_key_;
  const curl::Client* http_;
};

// Writes the updater program (mode 0755), unless the file holds it already.
Status ExtractUpdater(const std::filesystem::path& target, std::string_view program);
// The archive path named by the marker's first line (at most 4096 bytes).
Result<std::filesystem::path> ReadPathToUpdateArch(const std::filesystem::path& marker);
// The signature's file beside an archive.
std::filesystem::path SignaturePath(const std::filesystem::path& archive);
// The file beside an archive that holds its release's version ("1.0.2").
std::filesystem::path VersionPath(const std::filesystem::path& archive);
// Removes the archive with its signature and version.
void RemoveArchive(const std::filesystem::path& archive);

struct InstallOptions {
  std::function<void(int64_t)> on_read;  // the bytes of each read of the archive
  // Told after each change to the folders (for tests that stop the installation there).
  std::function<void(std::string_view step)> on_step;
  // Swap the folders in one step; false, or a file system that cannot, takes two renames.
  bool exchange = true;
};
// Makes the archive's files the application's folder `app_dir`. The new folder is made whole
// beside it, ".<folder>.staging": the archive's entries, then every other entry of the old
// folder (the user's files, linked) but those the old "app.bundle" names; one exchange of the
// two names then puts it in place and the old folder is removed. A failure leaves the old
// folder as it was.
Status InstallApp(const std::filesystem::path& archive, const std::filesystem::path& app_dir,
                  const InstallOptions& options = {});
// Mends what an installation stopped midway left: without the application's folder, the old
// one moved aside is put back; beside a folder, the staging and old folders are removed.
Status RecoverApp(const std::filesystem::path& app_dir);
// "<parent>/.<folder><suffix>".
std::filesystem::path BesideApp(const std::filesystem::path& app_dir, std::string_view suffix);

}  // namespace pellar::updater
