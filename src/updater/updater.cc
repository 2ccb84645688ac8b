/*
 * Carries a downloaded release from the updates folder into the application's folder. The marker
 * names the archive. At start, Update checks the archive's Ed25519 signature over its SHA-512 and
 * hands over to the updater program through Run. That program calls ApplyUpdate, which checks
 * again, installs, and only then removes the archive and marker. An attempts record beside the
 * marker counts the tries of one archive across starts.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "lib/archive/archive.h"
#include "lib/log/log.h"
#include "lib/openssl/ed25519.h"
#include "lib/utils/local_file.h"
#include "lib/utils/spawn.h"

namespace pellar::updater {
namespace fs = std::filesystem;
namespace {

// Whether `path` is a regular file its owner may run that holds exactly `bytes`. Read in
// blocks, so a file of another length or one that differs early costs little.
bool Holds(const fs::path& path, std::string_view bytes) {
  // With O_NOFOLLOW a symbolic link at the target fails to open, so it counts as not holding the
  // program and gets replaced.
  utils::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  // Only a regular file with the owner's execute bit and the exact length is compared further;
  // anything else ends before the first read.
  bool same = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) &&
              static_cast<uint64_t>(st.st_size) == bytes.size();
  char block[64 * 1024];
  // Each pass compares at most one block: a 150 KiB program goes as 64, 64 and 22 KiB. An empty
  // program matches an empty runnable file.
  for (int64_t offset = 0; same && !bytes.empty();) {
    auto n = utils::ReadFullyAt(fd.get(), offset,
                                std::span(block, std::min(sizeof block, bytes.size())));
    if (!n || *n == 0) return false;
    same = std::memcmp(block, bytes.data(), *n) == 0;
    bytes.remove_prefix(*n);
    offset += static_cast<int64_t>(*n);
  }
  return same;
}

}  // namespace

// The derived paths rely on the declared member order: update_dir_ is built from data_dir_, and
// marker_path_ from update_dir_.
Updater::Updater(Options options)
    : release_url_(std::move(options.release_url)),
      data_dir_(std::move(options.data_dir)),
      app_binary_path_(std::move(options.app_binary_path)),
      update_dir_(data_dir_ / kUpdatesFolder),
      marker_path_(update_dir_ / kMarkerName),
      public_key_(options.public_key.empty() ? BuiltInPublicKey() : std::move(options.public_key)),
      http_(options.http) {}

Status Updater::CreateDotUpdateFile(const fs::path& archive) const {
  // Replaced whole: a marker is there whole or not at all.
  utils::RemoveReplacementLeftovers(marker_path_);
  if (Status written = utils::ReplaceFile(marker_path_, archive.string(), 0644); !written)
    return Fail(written.error().wrap("could not create " + marker_path_.string()));
  return {};
}

bool Updater::HasUpdate() const {
  auto archive = ReadPathToUpdateArch(marker_path_);
  std::error_code ec;
  return archive && fs::exists(*archive, ec);
}

Status Updater::Check(const fs::path& archive) const {
  if (auto valid = archive::Validate(archive); !valid) return valid;
  std::ifstream in(SignaturePath(archive), std::ios::binary);
  std::string signature((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A signature file that could not be opened leaves the stream failed without end of file; one
  // that opened, even empty, goes on to the verification.
  if (!in && !in.eof()) return Fail("missing signature");
  auto digest = openssl::Sha512OfFile(archive.string());
  if (!digest) return Fail(digest.error());
  // An error means the verification could not run, and false means the signature does not match;
  // both fail.
  auto verified = openssl::VerifyEd25519(public_key_, *digest, signature);
  if (!verified) return Fail(verified.error());
  if (!*verified) return Fail("invalid signature");
  return {};
}

Status Updater::Update() const {
  auto archive = ReadPathToUpdateArch(marker_path_);
  // A marker that is missing or names nothing leaves nothing to install: it is removed and the
  // start goes on.
  if (!archive) {
    std::error_code ec;
    fs::remove(marker_path_, ec);
    return {};
  }
  // Only an archive that passes goes to the updater program; a failing one is deleted with its
  // signature, while the marker stays.
  auto checked = Check(*archive);
  if (checked) return Run();
  std::error_code ec;
  fs::remove(SignaturePath(*archive), ec);
  if (!fs::remove(*archive, ec) && ec)
    return Fail(Error(ec.message())
                    .wrap("could not remove invalid update archive (" + archive->string() + ")"));
  return Fail(
      checked.error().wrap("invalid update archive (" + archive->string() + ") was removed"));
}

Status Updater::Run() const {
  fs::path program = update_dir_ / kProgramName;
  // The updater never runs from inside the folder it replaces (a data folder beside the
  // executable lies there): it is copied out to a folder of its own first.
  const fs::path inside = update_dir_.lexically_relative(app_dir());
  // With the application in /opt/app and updates in /opt/app/data/updates, the relative path
  // "data/updates" makes a copy; /home/u/.pellar/updates gives "../..." and runs in place, as does
  // an empty result.
  if (!inside.empty() && *inside.begin() != "..") {
    std::string folder = (fs::temp_directory_path() / "pellar-updater-XXXXXX").string();
    // mkdtemp writes the created name over the Xs in the string's own buffer, so `folder` names
    // the new folder afterwards.
    if (!::mkdtemp(folder.data()))
      return Fail(SystemError("could not make a folder for the updater", errno));
    std::error_code ec;
    fs::copy_file(program, fs::path(folder) / kProgramName, ec);
    if (ec) return Fail(Error(ec.message()).wrap("could not copy the updater out"));
    program = fs::path(folder) / kProgramName;
  }
  auto started = utils::Spawn({program.string(), "-config", (update_dir_ / kConfigName).string()},
                              {.working_dir = update_dir_});
  if (!started) return Fail(started.error());
  return {};
}

Status Updater::ApplyUpdate(const std::function<void(int64_t)>& on_read) const {
  // A folder left half-swapped by a stopped installation is mended first; a failure is only
  // logged.
  if (auto recovered = RecoverApp(app_dir()); !recovered)
    log::Error("could not mend the application's folder", {{"error", recovered.error()}});
  auto archive = ReadPathToUpdateArch(marker_path_);
  if (!archive) return Fail(archive.error().wrap("could not read path to the update archive"));
  // Recorded before the try, so that one the updater does not live through counts too.
  const fs::path record = update_dir_ / kAttemptsName;
  InstallAttempts attempts;
  // Tries are counted per archive: a record of this archive with 1 try gives 2, while a record
  // naming another archive, or none, gives 1.
  if (auto read = ReadAttempts(record); read && read->archive == *archive) attempts = *read;
  attempts = {.archive = *archive, .tries = attempts.tries + 1};
  if (auto written = WriteAttempts(record, attempts); !written)
    log::Error("could not record the update's attempts", {{"error", written.error()}});
  Status applied = Check(*archive);
  if (!applied) {
    applied = Fail(applied.error().wrap("could not check the update archive"));
  } else if (auto installed = InstallApp(*archive, app_dir(), {.on_read = on_read}); !installed) {
    applied = Fail(installed.error().wrap("could not replace bundle"));
  }
  std::error_code ec;
  // The failure's message joins the record, and the archive and marker stay for the next start's
  // review.
  if (!applied) {
    attempts.error = applied.error().message();
    if (auto written = WriteAttempts(record, attempts); !written)
      log::Error("could not record the update's attempts", {{"error", written.error()}});
    return applied;
  }
  fs::remove(record, ec);
  RemoveArchive(*archive);  // installed: of no further use
  if (!fs::remove(marker_path_, ec) && ec)
    log::Error("could not remove " + marker_path_.string() + ": " + ec.message());
  return {};
}

Status Updater::StartApp() const {
  auto started = utils::Spawn({app_binary_path_.string()}, {.working_dir = data_dir_});
  if (!started) return Fail(started.error());
  return {};
}

// Holds also requires the execute bit, so a file with the right bytes but not runnable is written
// again with 0755.
Status ExtractUpdater(const fs::path& target, std::string_view program) {
  // The same program is left as it is: most starts find the one the last start wrote.
  if (Holds(target, program)) return {};
  // Replaced whole, so that a running updater is never overwritten in place.
  utils::RemoveReplacementLeftovers(target);
  return utils::ReplaceFile(target, program, 0755);
}

Result<fs::path> ReadPathToUpdateArch(const fs::path& marker) {
  std::ifstream in(marker, std::ios::binary);
  if (!in) return Fail(SystemError("open " + marker.string(), errno));
  // The path ends at the first newline and loses one trailing carriage return:
  // "/d/updates/a.zip\r\n" gives "/d/updates/a.zip".
  std::string line(4096, '\0');
  in.read(line.data(), static_cast<std::streamsize>(line.size()));
  line.resize(static_cast<size_t>(in.gcount()));
  if (auto end = line.find('\n'); end != std::string::npos) line.resize(end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return Fail("could not read from '" + marker.string() + "': empty file");
  return fs::path(line);
}

fs::path SignaturePath(const fs::path& archive) {
  fs::path path = archive;
  // The suffix is appended to the whole name: "a.zip" becomes "a.zip.sig".
  path += ".sig";
  return path;
}

fs::path VersionPath(const fs::path& archive) {
  fs::path path = archive;
  path += ".version";
  return path;
}

void RemoveArchive(const fs::path& archive) {
  // Errors are ignored, so files already gone are skipped and the rest still go.
  std::error_code ec;
  fs::remove(VersionPath(archive), ec);
  fs::remove(SignaturePath(archive), ec);
  fs::remove(archive, ec);
}

}  // namespace pellar::updater
