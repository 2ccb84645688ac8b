#include "cmd/pellar/update_handover.h"

#include "app/version.h"
#include "efs/efs.h"
#include "lib/log/log.h"
#include "lib/utils/executable.h"
#include "lib/utils/safe_start.h"
#include "updater/config.h"
#include "updater/updater.h"

namespace pellar::startup {
namespace {

namespace fs = std::filesystem;

// The latest release of Pellar's channel, below the release service's address.

fs::path ExecutableOrDie() {
  auto exe = utils::ExecutablePath();
  if (!exe) log::Fatal("get executable path error", {{"error", exe.error()}});
  return *exe;
}

// True when the installation is to start once the process has let go of its data folder.
bool HandOverOnce(const HandOver& hand_over, const Context& shell_ended) {
  const fs::path exe = ExecutableOrDie();
  const fs::path updates = hand_over.data_dir / updater::kUpdatesFolder;
  std::error_code ec;
  fs::create_directories(updates, ec);
  if (ec) {
    log::Error("could not create dir (" + updates.string() + ")", {{"error", ec.message()}});
    return false;
  }
  if (auto written = updater::WriteConfig(updates / updater::kConfigName,
                                          {.app_name = kProductName,
                                           .data_dir = hand_over.data_dir.string(),
                                           .bin_path = exe.string(),
                                           .release_key = hand_over.release_key});
      !written)
    log::Error(written.error().message());
  auto program = efs::ReadFile(updater::kProgramName);
  if (!program) {
    log::Error(std::string("could not open ") + updater::kProgramName,
               {{"error", program.error()}});
    return false;
  }
  if (auto extracted = updater::ExtractUpdater(updates / updater::kProgramName, *program);
      !extracted)
    log::Error("could not extract updater", {{"error", extracted.error()}});
  efs::ReleasePages(*program);  // else its pages stay resident as long as the process runs

  // What an installation stopped midway left beside this folder goes.
  if (auto recovered = updater::RecoverApp(exe.parent_path()); !recovered)
    log::Error("could not mend the application's folder", {{"error", recovered.error()}});
  const updater::StartReview review =
      hand_over.service->updater().ReviewAtStart(hand_over.service->current_version());
  if (review.failure) hand_over.service->ReportInstallFailure(*review.failure);
  if (!review.install) return false;
  // The shell closes itself when its main process is told to, so that has to connect first.
  while (!hand_over.ws->HasClient("main")) {
    if (shell_ended.WaitFor(hand_over.poll)) {
      log::Info("the shell ended before it connected: the update is installed at the next start");
      return false;
    }
  }
  hand_over.ws->SendMessage("main", "", "", nlohmann::json("app.exit();"), "");
  return true;
}

}  // namespace

update::Service& NewUpdateService(const fs::path& data_dir, const UpdateSettings& settings,
                                  interfaces::Pusher& pusher, const curl::Client& http) {
  semver::Version version;
  version.Parse(kVersion);
  // Never destroyed: a download may still run while the process ends.
  static update::Service* service = new update::Service(
      {.updater = {.data_dir = data_dir,
                   .app_binary_path = ExecutableOrDie(),
                   .release_url = settings.release_service_url + kLatestReleasePath,
                   .public_key = settings.public_key,
                   .http = &http},
       .current_version = version,
       .pusher = &pusher});
  return *service;
}

void StartUpdateHandOver(HandOver hand_over, const Context& shell_ended,
                         std::function<void(bool install)> done) {
  utils::SafeStart(
      [hand_over = std::move(hand_over), shell_ended, done = std::move(done)] {
        bool install = false;
        utils::RunGuarded([&] { install = HandOverOnce(hand_over, shell_ended); },
                          &utils::ErrorLogger());
        // Whatever happened: a release already downloaded is not fetched again.
        hand_over.service->RunChecker();
        done(install);
      },
      &utils::ErrorLogger());
}

void StartInstallation(update::Service& service) {
  if (auto updated = service.updater().Update(); !updated)
    log::Error("app update error", {{"error", updated.error()}});
}

}  // namespace pellar::startup
