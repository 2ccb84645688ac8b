#include "cmd/pellar/startup.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <latch>

#include "account/account.h"
#include "account/commands.h"
#include "account/token_source.h"
#include "analytics/client.h"
#include "app/commands/commands.h"
#include "app/data/app_data.h"
#include "app/settings/store.h"
#include "app/version.h"
#include "artwork/service.h"
#include "artwork/uploader.h"
#include "cache/artwork_cache.h"
#include "cache/artwork_commands.h"
#include "cache/commands.h"
#include "cache/persistent_cache.h"
#include "cache/temporary_cache.h"
#include "cmd/pellar/data_dir.h"
#include "cmd/pellar/neighbours.h"
#include "cmd/pellar/restart.h"
#include "cmd/pellar/service_settings.h"
#include "cmd/pellar/update_handover.h"
#include "db/database.h"
#include "db/library/commands/commands.h"
#include "electron/electron.h"
#include "lib/bus/bus.h"
#include "lib/curl/client.h"
#include "lib/event_loop/event_loop.h"
#include "lib/log/log.h"
#include "lib/utils/executable.h"
#include "lib/utils/instance_lock.h"
#include "platform/dataprotection/data_protection.h"
#include "qozcloud/account_follower.h"
#include "qozcloud/client.h"
#include "qozcloud/file_tree_source.h"
#include "rpc/function_command.h"
#include "rpc/registry.h"
#include "rpc/ws_server.h"
#include "server/file_server.h"
#include "services/api/v1/json.h"
#include "ui/pusher.h"
#include "update/commands.h"
#include "upload/commands.h"
#include "upload/manager.h"
#include "watcher/watcher.h"

namespace pellar::startup {
namespace {

namespace fs = std::filesystem;

void InitLogger(bool debug, const fs::path& data_dir) {
  if (debug) {
    (void)log::Init({.debug = true});
    return;
  }
  fs::path logs = data_dir / "logs";
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) log::Error("could not create log dir", {{"error", ec.message()}});
  fs::path file = logs / "app.log";
  if (auto opened = log::Init({.debug = false, .file = file}); !opened)
    log::Error("could not open log file (" + file.string() + ")", {{"error", opened.error()}});
}

// The shell's application folder: "resources/app" beside the executable.
fs::path AppDir() {
  auto exe = utils::ExecutablePath();
  if (!exe) log::Fatal("could not get app executable file path: " + exe.error().message());
  return exe->parent_path() / "resources" / "app";
}

// Ends the process with `code` at once: nothing is closed and the lock file stays.
[[noreturn]] void ExitNow(int code) {
  log::Flush();
  std::_Exit(code);
}

template <class T>
void CloseLogged(T* service, const char* what, const char* error_message, const char* closed) {
  if (!service) return;
  log::Debug(what);
  if (auto result = service->Close(); !result)
    log::Error(error_message, {{"error", result.error()}});
  log::Debug(closed);
}

}  // namespace

void BlockTerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int Run(const Flags& flags) {
  const fs::path data_dir = SetDataDir();
  auto lock = utils::InstanceLock::Take(data_dir / ".lock");
  if (!lock) {
    log::Info("lock file error: " + lock.error().message());
    log::Flush();
    return 1;
  }
  InitLogger(flags.debug, data_dir);
  const ServiceSettings services =
      ReadServiceSettings(data_dir / kServiceSettingsFile, std::getenv);
  for (const std::string& problem : services.problems) log::Error(problem);
  const curl::ClientOptions http{.ca_file = services.ca_file};

  // The stores.
  const fs::path db_dir = data_dir / "db";
  if (std::error_code ec; !fs::create_directories(db_dir, ec) && ec)
    log::Fatal("could not create data directory", {{"error", ec.message()}});
  auto app_data = data::AppData::Open(db_dir / "app-data");
  if (!app_data) log::Fatal("could not create app data instance", {{"error", app_data.error()}});
  auto protection = platform::DataProtection::ForUser(data_dir);
  if (!protection)
    log::Error("could not load the user's data protection; tokens will not be kept",
               {{"error", protection.error()}});
  bus::Start();
  auto settings_store = settings::Store::Open({.file = db_dir / "settings",
                                               .data_dir = data_dir,
                                               .protection = protection ? &*protection : nullptr,
                                               .on_changed = [](const settings::Settings& s) {
                                                 bus::Publish(bus::BusSettingsChanged, s);
                                               }});
  if (!settings_store)
    log::Fatal("could not create settings store", {{"error", settings_store.error()}});
  settings::Store& store = **settings_store;
  const settings::Settings current = store.GetSettings();

  // Analytics, account, library database and caches. Analytics comes first, so that it
  // also reports the sign-out of a start without a valid token. Records write their artwork
  // addresses from the first write on.
  api::SetArtworkServiceURL(services.artwork_service_url);
  auto analytics = analytics::Client::New(services.analytics, store.GetAccountStore());
  auto account =
      account::Account::New(store.GetAccountStore(), {.oauth = services.oauth, .http = http});
  auto tokens = account->Token();
  static ui::Pusher pusher;  // used by the database until the process ends
  // The offline cache is opened after the database, which reaches it from then on.
  static std::atomic<cache::PersistentCache*> offline = nullptr;
  const auto offline_items = []() -> cache::ItemCache* {
    cache::PersistentCache* c = offline.load();
    return c ? &c->Current() : nullptr;
  };
  // Ends the process with "could not create db ORM" when the file cannot be opened.
  // "-apiSrvAddr" names another cloud library service than the settings.
  db::Database& database =
      db::New(db_dir / "library", tokens.get(),
              {.new_sync_manager = SyncManagerBuilder(
                   flags.api_srv_addr.empty() ? services.api_server_address : flags.api_srv_addr,
                   services.certs_site_address, services.ca_pem, &pusher),
               .sync_data = SyncData(db_dir),
               .offline_cache = offline_items,
               .pusher = &pusher});
  const fs::path cache_dir = data_dir / "cache";
  cache::TemporaryCache* temporary_cache = nullptr;  // lives until the process ends
  if (auto c =
          cache::NewTemporaryCache(cache_dir / "temporary", current.temporary_cache_size,
                                   [&store] { return store.GetSettings().temporary_cache_size; }))
    temporary_cache = *c;
  else
    log::Error("could not create temporary cache", {{"error", c.error()}});
  cache::PersistentCache* persistent_cache = nullptr;  // lives until the process ends
  if (auto c = cache::NewPersistentCache(
          current.download_directory, {cache_dir / "temporary", cache_dir / "artworks"},
          [&store] { return store.GetSettings().download_directory; }))
    offline = persistent_cache = *c;
  else
    log::Error("could not create persistent cache", {{"error", c.error()}});
  if (auto c = cache::NewArtworkCache({.root = cache_dir / "artworks",
                                       .service_url = services.artwork_service_url,
                                       .http = http});
      !c)
    log::Error("could not create artwork cache", {{"error", c.error()}});

  // The update service and both servers. The update service looks for releases once the
  // hand-over has ended.
  static const std::unique_ptr<account::AuthorizedClient> authorized_http = account->HttpClient();
  static artwork::Uploader artwork_uploader(*authorized_http,
                                            {.service_url = services.artwork_service_url});
  update::Service& updates = NewUpdateService(data_dir, services.update, pusher);
  // Both servers share one event loop: a connection costs no thread.
  auto* server_loop = new event_loop::EventLoop();  // lives until exit
  auto file_server = server::RunFileServer(*server_loop);
  if (!file_server) log::Fatal("could not run file server", {{"error", file_server.error()}});
  const std::string web_address =
      flags.debug_app_addr.empty() ? (*file_server)->Address() : flags.debug_app_addr;
  const std::string web_origin = "http://" + web_address;
  account->SetWebInterfaceURL(web_origin);  // where a finished sign-in sends the browser
  log::Info("[web] start listen to: " + web_address);
  rpc::WSServer& ws = rpc::NewWSServer(web_origin, server_loop);
  auto ws_port = ws.Listen();
  if (!ws_port) log::Fatal("could not start websocket listener", {{"error", ws_port.error()}});
  const std::string ws_address = "127.0.0.1:" + std::to_string(*ws_port);
  log::Info("[ws]  start listen to: " + ws_address);

  // Playback and transfers.
  // Start-up owns the process's one storage client; "library.fileTree" lists its files.
  static qozcloud::Client storage_client({.retry_wait_min = std::chrono::milliseconds(500),
                                          .retry_wait_max = std::chrono::seconds(5),
                                          .retry_max = 5,
                                          .user_agent = std::string("Pellar/") + kVersion,
                                          .storage_account_url = services.storage_account_url,
                                          .http = http});
  static qozcloud::FileTreeSource file_tree(storage_client);
  static qozcloud::AccountFollower storage_account(storage_client);
  auto player = NewPlayerService(services, storage_client, temporary_cache, offline_items);
  auto downloads = NewDownloadManager(services, database.Library(), offline_items,
                                      player->DownloadUrl(), pusher, db_dir / "downloads");
  downloads->Start();
  upload::Manager& uploads = upload::NewManager(
      {.storage = &storage_client,
       .library = &database.Library(),
       .artwork = &artwork_uploader,
       .pusher = &pusher,
       .cue_is_priority = [&store] { return store.GetSettings().cue_is_priority; },
       .workers = 2,
       .http = http});
  watcher::New({.watch_folders = [&store] { return store.GetSettings().watch_folders; }});

  // Every command, in one place: each table once the services it reaches are built, all
  // before the shell, which alone is told where the WebSocket is.
  rpc::SetCommands(rpc::Join({
      library::Commands(
          database.Library(), [] { return &file_tree; }, [] { return &artwork_uploader; }),
      app::Commands(store, **app_data, services.update.release_service_url),
      cache::ArtworkCommands(),
      account::Commands(*account, bus::BusInstance()),
      cache::Commands(temporary_cache, persistent_cache),
      update::Commands(updates),
      player->Commands(),
      downloads->Commands(),
      upload::Commands(uploads),
  }));

  std::atomic<bool> install_update = false;
  int shell_code = 0;
  if (flags.commands) {
    // In place of the shell: the list of what the interface can send, then the clean exit.
    std::fputs(rpc::CommandList(rpc::ProcessRegistry().List()).c_str(), stdout);
    std::fflush(stdout);
  } else {
    // The update hand-over beside the shell, which the main thread waits for.
    Context shell_ended = Context::WithCancel(Context::Background());
    std::latch hand_over(1);
    StartUpdateHandOver({.service = &updates, .ws = &ws, .data_dir = data_dir}, shell_ended,
                        [&](bool install) {
                          install_update = install;
                          hand_over.count_down();
                        });
    shell_code =
        electron::Run({AppDir().string(), web_address, ws_address, flags.debug ? "true" : "false"});
    shell_ended.Cancel();
    hand_over.wait();
  }

  // A failed shell ends the process at once with its code.
  if (shell_code != 0) ExitNow(shell_code);

  // The ordered release, then the clean exit.
  player->FreeAudioEngine();
  ws.Stop();
  (*file_server)->Shutdown();
  log::Debug("close uploader");
  uploads.Stop();
  log::Debug("uploader stoped");
  CloseLogged(persistent_cache, "close persistent cache", "persistence cache close error",
              "persistent cache closed");
  // Close ends the eviction task first, then closes the store.
  CloseLogged(temporary_cache, "close temporary cache", "temporary cache close error",
              "temporary cache closed");
  CloseLogged(app_data->get(), "close app data", "app data close error", "app data closed");
  CloseLogged(&database, "close database", "db close error", "database closed");
  lock->Remove();
  // The updater program starts the new release itself, so it takes the place of a restart.
  int code = 0;
  if (install_update) {
    lock->Release();
    StartInstallation(updates);
  } else if (app::RestartRequest().load() > 0) {
    code = Restart();
  }
  log::Flush();
  return code;
}

}  // namespace pellar::startup
