// Every stand-in of the maker's services as one program, for trying the whole player on one
// machine and for tests that start Pellar itself:
//
//   pellar_standins [--music DIR] [--out DIR] [--release FOLDER|ARCHIVE [--version V]]
//
// seeds the storage with the files under DIR (three generated tones when no folder is given),
// publishes at the release service a release of version V (when not given: the version that
// the folder's pellar tells with -version, or for an archive the next patch release of this
// build's version) for the platform it runs on: the 7-Zip archive given, or one
// made of the folder's files (those its "app.bundle" names when it has one, as the folder of
// a build's pellar does), signed with the stand-ins' release key,
// writes the test authority's certificate "ca.pem", "services.json" and "standins.env" (the
// same settings as environment lines) to the --out folder (a new one under the temporary
// folder when not given), prints the settings as environment lines and "ready", and serves
// until SIGINT or SIGTERM.
//
// A --out folder also keeps the stand-ins' state, written there once they serve and again
// when they stop: started again with it, they take the same ports, the same test authority
// and the cloud as it was (the library, the storage's files, the signed-in tokens, the
// artwork), and store no music. A release is published anew at every start.

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "app/version.h"
#include "fakes/standins.h"
#include "fakes/test_certificates.h"
#include "lib/semver/version.h"
#include "lib/utils/platform.h"
#include "media_fixtures/media_fixtures.h"

namespace {

namespace fs = std::filesystem;

int Usage() {
  std::cerr << "usage: pellar_standins [--music DIR] [--out DIR]"
               " [--release FOLDER|ARCHIVE [--version V]]\n";
  return 2;
}

bool Write(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// A short album of tones, tagged, in `folder`.
bool MakeMusic(const fs::path& folder) {
  struct Tone {
    const char* file;
    const char* title;
    const char* encoder;
  } tones[] = {{"01 First Tone.flac", "First Tone", "-c:a flac"},
               {"02 Second Tone.flac", "Second Tone", "-c:a flac"},
               {"03 Third Tone.ogg", "Third Tone", "-c:a libvorbis"}};
  fs::create_directories(folder / "Stand-in Tones");
  int track = 0;
  for (const Tone& tone : tones) {
    const std::string tags = "-metadata artist=Stand-in -metadata album=Tones -metadata track=" +
                             std::to_string(++track) + " -metadata title='" + tone.title + "' ";
    if (!pellar::testing::MakeTone(folder / "Stand-in Tones" / tone.file, tags + tone.encoder, 2.0))
      return false;
  }
  return true;
}

// The running build's next patch release.
std::string NextVersion() {
  pellar::semver::Version version;
  version.Parse(pellar::kVersion);
  version.patch += 1;
  return version.String();
}

// The version of the release in `release`: what the folder's pellar tells ("Version: 0.9.32"
// in its -version lines); for an archive, or a folder whose program tells none, the next one.
std::string ReleaseVersion(const fs::path& release) {
  std::error_code ec;
  if (!fs::is_directory(release, ec)) return NextVersion();
  const std::string told =
      pellar::testing::Output(pellar::testing::Quote(release / "pellar") + " -version 2>/dev/null");
  constexpr std::string_view kLabel = "Version:";
  const size_t at = told.find(kLabel);
  if (at == std::string::npos) return NextVersion();
  pellar::semver::Version version;
  version.Parse(told.substr(at + kLabel.size(), told.find('\n', at) - at - kLabel.size()));
  return version.ToUint32() == 0 ? NextVersion() : version.String();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pellar;
  std::optional<fs::path> music, out, release;
  std::optional<std::string> version;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    if (arg == "--music")
      music = argv[++i];
    else if (arg == "--out")
      out = argv[++i];
    else if (arg == "--release")
      release = argv[++i];
    else if (arg == "--version")
      version = argv[++i];
    else
      return Usage();
  }
  // Every thread started from here on leaves the two signals to sigwait below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const bool keep = out.has_value();  // the state, in the --out folder
  if (!out) {
    std::string pattern = (fs::temp_directory_path() / "pellar-standins-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      std::cerr << "could not make a folder for the settings\n";
      return 1;
    }
    out = pattern;
  }
  std::error_code ec;
  fs::create_directories(*out, ec);
  const bool kept = keep && fakes::Standins::HoldsState(*out);
  std::optional<testing::TempDir> generated;
  if (!music && !kept) {
    generated.emplace();
    music = generated->path();
    if (!MakeMusic(*music)) {
      std::cerr << "could not make the music (is ffmpeg installed?)\n";
      return 1;
    }
  }
  fakes::StandinsOptions options{.state = keep ? *out : fs::path()};
  if (!kept) options.music = *music;
  auto standins = fakes::Standins::Start(std::move(options));
  if (!standins) {
    std::cerr << standins.error().message() << "\n";
    return 1;
  }
  if (release) {
    auto archive = fakes::ReleaseArchiveOf(*release);
    if (!archive) {
      std::cerr << archive.error().message() << "\n";
      return 1;
    }
    if (!version) version = ReleaseVersion(*release);
    (*standins)->releases().Publish(
        *version, std::move(*archive),
        {.file_name = "pellar-" + *version + ".7z", .platform = utils::PlatformPath()});
    std::cout << "release " << *version << " " << utils::PlatformPath() << "\n";
  }
  const fs::path ca_file = *out / "ca.pem";
  const fakes::Settings settings = (*standins)->ServiceSettings(ca_file.string());
  if (!Write(ca_file, fakes::SharedTestCertificates().ca_pem) ||
      !Write(*out / "services.json", fakes::SettingsJson(settings)) ||
      !Write(*out / "standins.env", fakes::SettingsEnvironment(settings))) {
    std::cerr << "could not write the settings to " << out->string() << "\n";
    return 1;
  }
  if (keep)
    if (Status saved = (*standins)->Save(); !saved) {
      std::cerr << saved.error().message() << "\n";
      return 1;
    }
  for (const auto& file : (*standins)->storage().Files())
    std::cout << "file " << file.id << " " << file.path << "\n";
  std::cout << "user " << fakes::FakeAccountService::kEmail << "\n"
            << "password " << fakes::FakeAccountService::kPassword << "\n"
            << "settings " << out->string() << "\n"
            << fakes::SettingsEnvironment(settings) << "ready" << std::endl;
  int signal = 0;
  sigwait(&stop, &signal);
  std::cout << "stopping" << std::endl;
  if (keep)
    if (Status saved = (*standins)->Save(); !saved) {
      std::cerr << saved.error().message() << "\n";
      return 1;
    }
  return 0;
}
