#pragma once
// Everything about a release but the program's status bookkeeping: the look-up at the release
// service, the download of the signed archive into the updates folder, the ".update" marker
// that names it, the check and hand-over to the updater program, and (for that program) the
// installation into the application's folder.
//
// Files in "updates" of the data folder: "updater.yml" (written at every start) and
// "updater.exe" (written by a start that finds it missing or different), the downloaded
// archive with its signature beside it ("<archive>.sig", 64 bytes), and ".update", whose
// whole content is the archive's absolute path.

#include <cstdint>
#include <filesystem>
#include <functional>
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

// The setting that names another release key than the built-in one (64 hexadecimal digits).
inline constexpr const char* kPublicKeySetting = "PELLAR_UPDATE_PUBLIC_KEY";

// The raw 32-byte public key that release archives must be signed for (a build setting).
std::string BuiltInPublicKey();
// The key that the setting's value names; the built-in one when the value is empty.
Result<std::string> PublicKeyFromSetting(std::string_view hex);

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

  // Whether the latest release is newer than `current`; a failed look-up is logged and false.
  bool CheckNewVersion(const Context& ctx, const semver::Version& current) const;
  // Downloads the latest release's archive into the updates folder, its signature checked
  // and stored beside it; the archive's path.
  Result<std::filesystem::path> DownloadArch(const Context& ctx) const;
  // Writes the marker naming the archive.
  Status CreateDotUpdateFile(const std::filesystem::path& archive) const;
  // Whether the marker names an archive that exists.
  bool HasUpdate() const;
  // Start-up's hand-over: checks the waiting archive and starts the updater program; an
  // archive that fails the check is removed.
  Status Update() const;
  // Starts "updater.exe" in the updates folder, working there.
  Status Run() const;
  // Whether the archive opens and carries a valid signature.
  Status Check(const std::filesystem::path& archive) const;
  // For the updater program: checks the archive again, installs it into the application's
  // folder and removes the marker. `on_read` gets the bytes of each read of the archive.
  Status ApplyUpdate(const std::function<void(int64_t)>& on_read = nullptr) const;
  // Starts the application again, working in the data folder.
  Status StartApp() const;

  Result<Release> GetLatestRelease(const Context& ctx) const;

 private:
  Status ReplaceApp(const std::filesystem::path& archive,
                    const std::function<void(int64_t)>& on_read) const;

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

}  // namespace pellar::updater
