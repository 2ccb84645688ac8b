#include "cmd/pellar/startup.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "account/account.h"
#include "account/commands.h"
#include "account/token_source.h"
#include "analytics/client.h"
#include "app/commands/commands.h"
#include "app/data/app_data.h"
#include "app/settings/store.h"
#include "artwork/service.h"
#include "artwork/uploader.h"
#include "cache/artwork_cache.h"
#include "cache/artwork_commands.h"
#include "cache/commands.h"
#include "cache/persistent_cache.h"
#include "cache/temporary_cache.h"
#include "cmd/pellar/data_dir.h"
#include "cmd/pellar/library_sync.h"
#include "cmd/pellar/restart.h"
#include "cmd/pellar/service_settings.h"
#include "cmd/pellar/update_handover.h"
#include "db/database.h"
#include "db/library/commands/commands.h"
#include "download/commands.h"
#include "download/manager.h"
#include "electron/electron.h"
#include "lib/bus/bus.h"
#include "lib/curl/client.h"
#include "lib/event_loop/event_loop.h"
#include "lib/log/log.h"
#include "lib/utils/executable.h"
#include "lib/utils/instance_lock.h"
#include "lib/utils/process_instance.h"
#include "platform/dataprotection/data_protection.h"
#include "player/commands.h"
#include "player/service.h"
#include "player/streamer/stream.h"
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

// Built once and never destroyed: the update service's download and the download workers may
// still send requests while the process ends.
constinit utils::ProcessInstance<curl::Client> http_client;

template <class T>
void CloseLogged(T* service, const char* what, const char* error_message, const char* closed) {
  if (!service) return;
  log::Debug(what);
  if (auto result = service->Close(); !result)
    log::Error(error_message, {{"error", result.error()}});
  log::Debug(closed);
}

// What start-up builds, in the order it builds it: each phase below fills its part, and
// ShutDown releases it in order. What the process-wide services reach lives until Run returns.
struct Program {
  Flags flags;
  fs::path data_dir;
  std::optional<utils::InstanceLock> lock;
  ServiceSettings services;
  // The process's one HTTP client, handed to every service that sends requests.
  const curl::Client* http = nullptr;
  // The first look at the sound system's outputs, while the stores open; ended before the
  // player starts on the output it picks.
  std::jthread output_lookup;

  // OpenStores
  fs::path db_dir;
  std::unique_ptr<data::AppData> app_data;
  std::optional<platform::DataProtection> protection;
  std::unique_ptr<settings::Store> settings;

  // OpenLibraryAndCaches
  std::unique_ptr<analytics::Client> analytics;
  std::unique_ptr<account::Account> account;
  std::unique_ptr<account::TokenSource> tokens;
  ui::Pusher pusher;  // of the database, the sync, the updates and the transfers
  db::Database* database = nullptr;
  cache::TemporaryCache* temporary_cache = nullptr;    // null when it could not be opened
  cache::PersistentCache* persistent_cache = nullptr;  // the same

  // StartServers
  std::unique_ptr<interfaces::AuthorizedClient> authorized_http;
  std::unique_ptr<artwork::Uploader> artwork_uploader;
  update::Service* updates = nullptr;
  // Both servers share one event loop: a connection costs no thread. Released once both stop.
  std::unique_ptr<event_loop::EventLoop> loop;
  std::unique_ptr<server::HttpServer> file_server;
  rpc::WSServer* ws = nullptr;
  std::string web_address;
  std::string ws_address;

  // StartPlaybackAndTransfers
  std::unique_ptr<qozcloud::Client> storage;  // the process's one storage client
  std::unique_ptr<qozcloud::FileTreeSource> file_tree;
  std::unique_ptr<qozcloud::AccountFollower> storage_account;
  player::Service* player = nullptr;
  download::Manager* downloads = nullptr;
  upload::Manager* uploads = nullptr;
};

// How the shell ended, and what the hand-over asked for.
struct Ending {
  int shell_code = 0;
  bool install_update = false;
};

// The offline cache once it is open; the database reaches it from then on.
cache::ItemCache* OfflineItems() {
  cache::PersistentCache* c = cache::PersistentCacheInstance();
  return c ? &c->Current() : nullptr;
}

// The interface's data, the user's data protection and the settings.
void OpenStores(Program& p) {
  p.db_dir = p.data_dir / "db";
  if (std::error_code ec; !fs::create_directories(p.db_dir, ec) && ec)
    log::Fatal("could not create data directory", {{"error", ec.message()}});
  auto app_data = data::AppData::Open(p.db_dir / "app-data");
  if (!app_data) log::Fatal("could not create app data instance", {{"error", app_data.error()}});
  p.app_data = std::move(*app_data);
  if (auto protection = platform::DataProtection::ForUser(p.data_dir); protection)
    p.protection.emplace(std::move(*protection));
  else
    log::Error("could not load the user's data protection; tokens will not be kept",
               {{"error", protection.error()}});
  bus::Start();
  auto settings = settings::Store::Open({.file = p.db_dir / "settings",
                                         .data_dir = p.data_dir,
                                         .protection = p.protection ? &*p.protection : nullptr,
                                         .on_changed = [](const settings::Settings& s) {
                                           bus::Publish(bus::BusSettingsChanged, s);
                                         }});
  if (!settings) log::Fatal("could not create settings store", {{"error", settings.error()}});
  p.settings = std::move(*settings);
}

// Analytics, account, library database and caches. Analytics comes first, so that it also
// reports the sign-out of a start without a valid token. Records write their artwork
// addresses from the first write on.
void OpenLibraryAndCaches(Program& p) {
  settings::Store& store = *p.settings;
  const settings::Settings current = store.GetSettings();
  api::SetArtworkServiceURL(p.services.artwork_service_url);
  analytics::Settings reports = p.services.analytics;
  reports.ga.http = p.http;
  p.analytics = analytics::Client::New(reports, store.GetAccountStore());
  p.account =
      account::Account::New(store.GetAccountStore(), {.oauth = p.services.oauth, .http = p.http});
  p.tokens = p.account->Token();
  // Ends the process with "could not create db ORM" when the file cannot be opened.
  // "-apiSrvAddr" names another cloud library service than the settings.
  p.database = &db::New(
      p.db_dir / "library", p.tokens.get(),
      {.new_sync_manager = SyncManagerBuilder(
           p.flags.api_srv_addr.empty() ? p.services.api_server_address : p.flags.api_srv_addr,
           p.services.certs_site_address, p.services.ca_pem, &p.pusher),
       .sync_data = SyncData(p.db_dir),
       .offline_cache = OfflineItems,
       .pusher = &p.pusher,
       .user = [account = p.account.get()] { return account->GetInfo().user_id; }});
  // The offline cache is opened after the database, which reaches it from then on.
  const fs::path cache_dir = p.data_dir / "cache";
  if (auto c =
          cache::NewTemporaryCache(cache_dir / "temporary", current.temporary_cache_size,
                                   [&store] { return store.GetSettings().temporary_cache_size; }))
    p.temporary_cache = *c;
  else
    log::Error("could not create temporary cache", {{"error", c.error()}});
  if (auto c = cache::NewPersistentCache(
          current.download_directory, {cache_dir / "temporary", cache_dir / "artworks"},
          [&store] { return store.GetSettings().download_directory; }))
    p.persistent_cache = *c;
  else
    log::Error("could not create persistent cache", {{"error", c.error()}});
  if (auto c = cache::NewArtworkCache({.root = cache_dir / "artworks",
                                       .service_url = p.services.artwork_service_url,
                                       .http = p.http});
      !c)
    log::Error("could not create artwork cache", {{"error", c.error()}});
}

// The update service and both servers. The update service looks for releases once the
// hand-over has ended.
void StartServers(Program& p) {
  p.authorized_http = p.account->HttpClient();
  p.artwork_uploader = std::make_unique<artwork::Uploader>(
      *p.authorized_http, artwork::UploaderOptions{.service_url = p.services.artwork_service_url});
  p.updates = &NewUpdateService(p.data_dir, p.services.update, p.pusher, *p.http);
  p.loop = std::make_unique<event_loop::EventLoop>();
  auto file_server = server::RunFileServer(*p.loop);
  if (!file_server) log::Fatal("could not run file server", {{"error", file_server.error()}});
  p.file_server = std::move(*file_server);
  p.web_address =
      p.flags.debug_app_addr.empty() ? p.file_server->Address() : p.flags.debug_app_addr;
  const std::string web_origin = "http://" + p.web_address;
  p.account->SetWebInterfaceURL(web_origin);  // where a finished sign-in sends the browser
  log::Info("[web] start listen to: " + p.web_address);
  p.ws = &rpc::NewWSServer(web_origin, p.loop.get(), p.services.library_rate_window);
  auto ws_port = p.ws->Listen();
  if (!ws_port) log::Fatal("could not start websocket listener", {{"error", ws_port.error()}});
  p.ws_address = "127.0.0.1:" + std::to_string(*ws_port);
  log::Info("[ws]  start listen to: " + p.ws_address);
}

// The storage client, the player, downloads, uploads and the folder watcher.
void StartPlaybackAndTransfers(Program& p) {
  settings::Store& store = *p.settings;
  // Start-up owns the process's one storage client; "library.fileTree" lists its files.
  p.storage = qozcloud::NewClient({.retry_wait_min = std::chrono::milliseconds(500),
                                   .retry_wait_max = std::chrono::seconds(5),
                                   .retry_max = 5,
                                   .user_agent = p.http->options().user_agent,
                                   .storage_account_url = p.services.storage_account_url,
                                   .http = p.http});
  p.file_tree = std::make_unique<qozcloud::FileTreeSource>(*p.storage);
  p.account->SetStorageDetails([storage = p.storage.get()](const account::Info& info) {
    storage->SetAccountData(qozcloud::AccountOf(info));
  });
  p.storage_account = std::make_unique<qozcloud::AccountFollower>(*p.storage);
  p.output_lookup.join();
  // The storage hosts' addresses play through the streaming cache; any other address plays as
  // an internet stream.
  auto streamer = std::make_shared<streamer::Stream>(streamer::StreamOptions{
      .domain = p.services.cloud_storage_domain, .cache = p.temporary_cache, .http = p.http});
  p.player = player::NewService(
      {.storage = p.storage.get(), .offline = OfflineItems, .streamer = std::move(streamer)});
  // Downloads not yet ended are kept in "downloads" until they end.
  p.downloads = download::NewManager(
      {.services = {.library = &p.database->Library(),
                    .offline = OfflineItems,
                    .download_url = [player = p.player](
                                        const std::string& id) { return player->DownloadURL(id); },
                    .http = p.http,
                    .pusher = &p.pusher},
       .queue_file = p.db_dir / "downloads"});
  p.downloads->Start();
  p.uploads = &upload::NewManager(
      {.storage = p.storage.get(),
       .library = &p.database->Library(),
       .artwork = p.artwork_uploader.get(),
       .pusher = &p.pusher,
       .cue_is_priority = [&store] { return store.GetSettings().cue_is_priority; },
       .workers = 2,
       .http = p.http});
  watcher::New({.watch_folders = [&store] { return store.GetSettings().watch_folders; }});
}

// Every command, in one place: each table once the services it reaches are built, all before
// the shell, which alone is told where the WebSocket is.
void RegisterCommands(Program& p) {
  qozcloud::FileTreeSource* file_tree = p.file_tree.get();
  artwork::Uploader* artwork_uploader = p.artwork_uploader.get();
  rpc::SetCommands(rpc::Join({
      library::Commands(
          p.database->Library(), [file_tree] { return file_tree; },
          [artwork_uploader] { return artwork_uploader; }),
      app::Commands(*p.settings, *p.app_data, p.services.update.release_service_url),
      cache::ArtworkCommands(),
      account::Commands(*p.account, bus::BusInstance()),
      cache::Commands(p.temporary_cache, p.persistent_cache),
      update::Commands(*p.updates),
      player::Commands(p.player),
      download::Commands(*p.downloads),
      upload::Commands(*p.uploads),
  }));
}

// Whether the run only writes its lists (COMMANDS.md, SETTINGS.md).
bool Listing(const Flags& flags) {
  return !flags.commands_file.empty() || !flags.settings_file.empty();
}

// The process's environment.
const char* Environment(const char* variable) { return std::getenv(variable); }

// The environment of a run that only writes its lists: every outside place of the settings
// table at a refusing address, so that its start reaches nothing off the machine whatever the
// environment and the data folder say.
const char* RefusingOutside(const char* variable) {
  static const auto* const values = [] {
    auto* refusing = new std::map<std::string, std::string, std::less<>>;
    for (const SettingKey& key : SettingKeys())
      if (key.kind != SettingKind::kOther)
        (*refusing)[SettingVariable(key.name)] = RefusingValue(key);
    return refusing;
  }();
  auto value = values->find(std::string_view(variable));
  return value != values->end() ? value->second.c_str() : Environment(variable);
}

// COMMANDS.md: the commands the tables registered, then the pushes.
std::string CommandsFile() {
  return rpc::CommandList(rpc::ProcessRegistry().List()) + ui::PushList();
}

// The shell, with the update hand-over beside it, which is waited for once the shell has
// ended. With "-commands", the list of what the interface can send in the shell's place, on
// standard output; with "-commandsFile" or "-settingsFile", that list or the list of settings
// in that file alone.
Ending RunShell(Program& p) {
  Ending ending;
  if (Listing(p.flags)) {
    const std::pair<const std::string&, std::string> files[] = {
        {p.flags.commands_file, CommandsFile()},
        {p.flags.settings_file, SettingsList()},
    };
    for (const auto& [file, text] : files) {
      if (file.empty()) continue;
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out.flush()) {
        std::fprintf(stderr, "could not write %s\n", file.c_str());
        ending.shell_code = 1;
      }
    }
    return ending;
  }
  if (p.flags.commands) {
    std::fputs(CommandsFile().c_str(), stdout);
    std::fflush(stdout);
    return ending;
  }
  Context shell_ended = Context::WithCancel(Context::Background());
  std::latch hand_over(1);
  StartUpdateHandOver({.service = p.updates,
                       .ws = p.ws,
                       .data_dir = p.data_dir,
                       .release_key = p.services.update.public_key_hex},
                      shell_ended, [&](bool install) {
                        ending.install_update = install;
                        hand_over.count_down();
                      });
  ending.shell_code = electron::Run(
      {AppDir().string(), p.web_address, p.ws_address, p.flags.debug ? "true" : "false"});
  shell_ended.Cancel();
  hand_over.wait();
  return ending;
}

// The ordered release after the shell ended well: the audio engine, both servers and their
// loop, the uploader, the caches, the stores and the lock; then the installation or the
// restart. The exit code.
int ShutDown(Program& p, const Ending& ending) {
  p.account->SetStorageDetails(nullptr);  // the storage client goes before the account
  p.player->FreeAudioEngine();
  p.ws->Stop();
  p.file_server->Shutdown();
  p.file_server.reset();
  p.loop.reset();  // runs what both servers left due, then ends its threads
  log::Debug("close uploader");
  p.uploads->Stop();
  log::Debug("uploader stoped");
  CloseLogged(p.persistent_cache, "close persistent cache", "persistence cache close error",
              "persistent cache closed");
  // Close ends the eviction task first, then closes the store.
  CloseLogged(p.temporary_cache, "close temporary cache", "temporary cache close error",
              "temporary cache closed");
  CloseLogged(p.app_data.get(), "close app data", "app data close error", "app data closed");
  CloseLogged(p.database, "close database", "db close error", "database closed");
  p.lock->Remove();
  // The updater program starts the new release itself, so it takes the place of a restart.
  int code = 0;
  if (ending.install_update) {
    p.lock->Release();
    StartInstallation(*p.updates);
  } else if (app::RestartRequest().load() > 0) {
    code = Restart();
  }
  log::Flush();
  return code;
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
  Program program{.flags = flags, .data_dir = SetDataDir()};
  auto lock = utils::InstanceLock::Take(program.data_dir / ".lock");
  if (!lock) {
    log::Info("lock file error: " + lock.error().message());
    log::Flush();
    return 1;
  }
  program.lock.emplace(std::move(*lock));
  InitLogger(flags.debug, program.data_dir);
  program.output_lookup = std::jthread(player::LookForOutputs);
  program.services = ReadServiceSettings(program.data_dir / kServiceSettingsFile,
                                         Listing(flags) ? RefusingOutside : Environment);
  for (const std::string& problem : program.services.problems) log::Error(problem);
  rpc::ProcessRegistry().SetTimeout(program.services.command_timeout);
  program.http = *http_client.Make(
      [&] { return std::make_unique<curl::Client>(HttpOptions(program.services)); });

  OpenStores(program);
  OpenLibraryAndCaches(program);
  StartServers(program);
  StartPlaybackAndTransfers(program);
  RegisterCommands(program);
  const Ending ending = RunShell(program);
  // A failed shell ends the process at once with its code.
  if (ending.shell_code != 0) ExitNow(ending.shell_code);
  return ShutDown(program, ending);
}

}  // namespace pellar::startup
