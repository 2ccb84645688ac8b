// The release look-up and the archive download, through the process's one HTTP client.

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "lib/curl/body_excerpt.h"
#include "lib/curl/client.h"
#include "lib/log/log.h"
#include "lib/openssl/ed25519.h"
#include "lib/utils/local_file.h"
#include "lib/utils/platform.h"
#include "updater/updater.h"

namespace pellar::updater {
namespace fs = std::filesystem;
namespace {

// The "filename" parameter of a Content-Disposition value, quoted or not; "" when absent.
std::string DispositionFileName(std::string_view value) {
  // Scans each ';'-separated parameter, skipping leading spaces, then lowercases the key and trims
  // its trailing spaces. For attachment; FileName="a\"b.tar" the key becomes filename and the
  // value a"b.tar. Unquoted, as in filename=x.tar; size=3, the value ends at the next ';', giving
  // x.tar. A parameter without '=' ends the scan with "".
  size_t at = 0;
  while ((at = value.find(';', at)) != std::string_view::npos) {
    ++at;
    while (at < value.size() && value[at] == ' ') ++at;
    std::string_view rest = value.substr(at);
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return "";
    std::string key(rest.substr(0, eq));
    while (!key.empty() && key.back() == ' ') key.pop_back();
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key != "filename") continue;
    rest.remove_prefix(eq + 1);
    std::string name;
    if (!rest.empty() && rest.front() == '"') {
      for (size_t i = 1; i < rest.size() && rest[i] != '"'; ++i) {
        // A backslash takes the next character literally, so an escaped quote does not end the
        // name; with no closing quote, the rest of the value is taken.
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        name.push_back(rest[i]);
      }
    } else {
      name = std::string(rest.substr(0, rest.find(';')));
      while (!name.empty() && name.back() == ' ') name.pop_back();
    }
    return name;
  }
  return "";
}

// The base name the archive is stored under; "" when it is none or one of our own files.
std::string ArchiveName(std::string_view disposition) {
  // filename() drops any directory part, so ../x.tar is stored as x.tar inside the updates folder.
  // The names of the marker, the configuration, the program, signatures and replacement
  // temporaries are refused, so a download is never stored under them.
  std::string name = fs::path(DispositionFileName(disposition)).filename().string();
  if (name.empty() || name == "." || name == ".." || name == kMarkerName || name == kConfigName ||
      name == kProgramName || name.ends_with(".sig") || name.ends_with(".tmp") ||
      name.find(".tmp-") != std::string::npos)  // a temporary of a file replaced whole
    return "";
  return name;
}

}  // namespace

Result<Release> Updater::GetLatestRelease(const Context& ctx) const {
  // With no client, both the look-up and CanFetch fail instead of using http_.
  if (!http_) return Fail("no HTTP client");
  auto reply = http_->Do(ctx, {.url = release_url_});
  if (!reply) return Fail(reply.error());
  return ParseRelease(reply->body);
}

Status Updater::CanFetch() const {
  if (!http_) return Fail("no HTTP client");
  return http_->Ready();
}

bool Updater::CheckNewVersion(const Context& ctx, const semver::Version& current) const {
  auto release = GetLatestRelease(ctx);
  if (!release) {
    log::Info("could not get latest release: " + release.error().message());
    return false;
  }
  // Compare answering 1 is taken as the release being newer. A newer release whose signature
  // matches the waiting archive or the dropped one is still not fetched again.
  if (release->app_version.Compare(current) == 1) {
    if (auto signature = openssl::Unhex(release->signature);
        signature && KnownSignature(*signature)) {
      log::Debug("release " + release->app_version.String() + " is the one already downloaded" +
                 " or the one dropped after its installation failed");
      return false;
    }
    log::Debug("found new version: " + release->app_version.String());
    return true;
  }
  log::Debug("no new version");
  return false;
}

Result<fs::path> Updater::DownloadArch(const Context& ctx) const {
  auto release = GetLatestRelease(ctx);
  if (!release) return Fail(release.error());
  auto signature = openssl::Unhex(release->signature);
  // This is checked before anything is written, so a release without a usable signature leaves no
  // file behind.
  if (!signature || signature->size() != openssl::kEd25519SignatureSize)
    return Fail("release without a valid signature");
  const std::string address = release->url + "/" + utils::PlatformPath();
  log::Debug("start download update from: " + address);

  std::error_code ec;
  fs::create_directories(update_dir_, ec);
  if (ec)
    return Fail(Error(ec.message()).wrap("could not create dir (" + update_dir_.string() + ")"));
  // In the updates folder itself, so that the final rename stays on one file system.
  std::string temporary = (update_dir_ / "app-update_XXXXXX").string();
  // mkstemp replaces the XXXXXX in place, so temporary then holds the real name that Cleanup
  // unlinks.
  utils::FileDescriptor fd(::mkstemp(temporary.data()));
  if (!fd) return Fail(SystemError("could not create temporary file", errno));
  struct Cleanup {
    const std::string& path;
    bool keep = false;
    // Removes the temporary on every early return; only the final successful rename sets keep.
    ~Cleanup() {
      if (!keep) ::unlink(path.c_str());
    }
  } cleanup{temporary};

  auto reply = http_->Do(ctx, {.url = address,
                               .max_body = int64_t{1} << 20,  // bodies of error answers only
                               .sink = [&](std::string_view bytes) -> Status {
                                 return utils::WriteFully(fd.get(), bytes);
                               }});
  if (!reply) return Fail(reply.error());
  if (reply->status < 200 || reply->status > 299)
    return Fail("could not download update: " + reply->StatusText());
  // The file is closed before it is hashed or renamed, so a write error that shows only at close
  // fails the download.
  if (Status closed = fd.Close(); !closed)
    return Fail(closed.error().wrap("could not write update"));

  const std::string name = ArchiveName(reply->Header("Content-Disposition"));
  if (name.empty()) {
    // The answer may be the archive itself: the error holds its start only.
    std::ifstream in(temporary, std::ios::binary);
    // Reads at most kBodyExcerptBytes + 4 bytes; the excerpt is given the file's full size, or the
    // number of bytes read when the size cannot be had.
    std::string head(curl::kBodyExcerptBytes + 4, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    std::error_code ec;
    const auto size = std::filesystem::file_size(temporary, ec);
    return Fail("invalid download response: " + curl::BodyExcerpt(head, ec ? head.size() : size));
  }
  // The Ed25519 signature is verified against the file's SHA-512 digest, not the file itself.
  auto digest = openssl::Sha512OfFile(temporary);
  if (!digest) return Fail(digest.error());
  auto verified = openssl::VerifyEd25519(public_key_, *digest, *signature);
  if (!verified) return Fail(verified.error());
  // verified carries an error when the check itself fails and false when the signature does not
  // match; either way the archive is rejected and Cleanup removes it.
  if (!*verified) return Fail("invalid signature of the update archive");

  log::Debug("update downloaded");
  const fs::path archive = update_dir_ / name;
  // The version first: a start finding a signature without it takes the archive for an old
  // build's, which it removes.
  if (std::ofstream out(VersionPath(archive), std::ios::binary | std::ios::trunc);
      !(out << release->app_version.String()) || !out.flush())
    return Fail("could not write " + VersionPath(archive).string());
  fs::path signature_path = SignaturePath(archive);
  if (std::ofstream out(signature_path, std::ios::binary | std::ios::trunc);
      !(out << *signature) || !out.flush())
    return Fail("could not write " + signature_path.string());
  // The rename comes last, so the archive appears under its name only once its version and
  // signature files are already beside it.
  fs::rename(temporary, archive, ec);
  if (ec) return Fail(Error(ec.message()).wrap("could not move the update into place"));
  cleanup.keep = true;
  return archive;
}

}  // namespace pellar::updater
