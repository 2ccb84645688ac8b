// Bringing a collection in, each figure beside MPD's full database update of the same folder
// in the same run:
//   BM_WholeImport   the real program brings the folder in through "upload.uploadFiles",
//                    against the loopback stand-ins of the storage and the cloud library, until
//                    every file is uploaded and its tracks are in the library;
//   BM_LocalHalf     walk, tags, CUE sheets and the library's writes in-process, no upload;
//   BM_TagLibLoop    a bare TagLib loop reading every file's tags and properties.
// MPD (Debian's mpd) runs with a null output on 127.0.0.1; without it the ratios are left out.
// The whole import also gives the processor time Pellar and the stand-ins used.
//   BM_ImportAsTheLibraryGrows  the whole import of 1,000 files and of
//                    PELLAR_BENCH_GROWTH_FILES (10,000) in one run: files a second of each
//                    and their ratio (at most a little slower per file with ten times the
//                    files).
// The corpus: PELLAR_BENCH_FILES files (2000) of PELLAR_BENCH_SECONDS seconds (3) in six
// formats, every tenth FLAC album with a CUE sheet; kept under /tmp between runs, keyed by
// its parameters.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "db/driver/sqldriver/sql_driver.h"
#include "db/library/library.h"
#include "fakes/account_service.h"
#include "fakes/standins.h"
#include "fakes/test_certificates.h"
#include "lib/curl/client.h"
#include "lib/sqlite/database.h"
#include "media_fixtures/media_fixtures.h"
#include "meta/cue_files.h"
#include "meta/info.h"
#include "qozcloud/client.h"
#include "rpc/ws_client.h"
#include "testing/pellar_process.h"
#include "upload/cue_meta.h"
#include "upload/manager.h"

namespace pellar {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::max(1, std::atoi(v)) : fallback;
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Format {
  const char* ext;
  const char* encoder;
};
constexpr Format kFormats[] = {{"mp3", "-c:a libmp3lame -b:a 128k"},
                               {"flac", "-c:a flac"},
                               {"ogg", "-c:a libvorbis"},
                               {"m4a", "-c:a aac -b:a 128k"},
                               {"opus", "-c:a libopus -b:a 96k"},
                               {"wav", "-c:a pcm_s16le"}};

// The corpus, made once per set of parameters and kept.
struct Corpus {
  fs::path root;
  int files = 0;
  int64_t bytes = 0;

  explicit Corpus(int count) {
    files = count;
    const int seconds = EnvInt("PELLAR_BENCH_SECONDS", 3);
    const fs::path home =
        fs::temp_directory_path() /
        ("pellar-import-corpus-v1-" + std::to_string(files) + "x" + std::to_string(seconds) + "s");
    root = home / "Music";
    if (!fs::exists(home / "complete")) Make(home, seconds);
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file()) bytes += static_cast<int64_t>(entry.file_size());
  }

  void Make(const fs::path& home, int seconds) {
    fs::remove_all(home);
    fs::create_directories(home / "tones");
    for (const Format& format : kFormats) {
      const fs::path tone = home / "tones" / (std::string("tone.") + format.ext);
      if (!testing::MakeTone(tone, format.encoder, seconds)) std::abort();
    }
    // Ten files an album, each album of one format.
    std::vector<std::jthread> workers;
    std::atomic<int> next{0};
    auto make = [&] {
      for (int i; (i = next++) < files;) {
        const int album = i / 10;
        const Format& format = kFormats[album % std::size(kFormats)];
        const fs::path folder =
            root / ("Artist " + std::to_string(album % 50)) / ("Album " + std::to_string(album));
        std::error_code ec;
        fs::create_directories(folder, ec);
        const fs::path path = folder / (std::to_string(i % 10 + 1) + "." + format.ext);
        fs::copy_file(home / "tones" / (std::string("tone.") + format.ext), path,
                      fs::copy_options::overwrite_existing);
        TagLib::FileRef file(path.c_str());
        if (TagLib::Tag* tag = file.tag()) {
          tag->setTitle("Track " + std::to_string(i));
          tag->setArtist("Artist " + std::to_string(album % 50));
          tag->setAlbum("Album " + std::to_string(album));
          tag->setTrack(static_cast<unsigned>(i % 10 + 1));
          file.save();
        }
        if (album % 60 == 1 && i % 10 == 0) {
          testing::WriteFile(folder / "album.cue",
                             "PERFORMER \"Sheet\"\nTITLE \"Sheet album " + std::to_string(album) +
                                 "\"\nFILE \"1.flac\" WAVE\n"
                                 "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                                 "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:01:00\n");
        }
      }
    };
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
      workers.emplace_back(make);
    workers.clear();
    testing::WriteFile(home / "complete", "");
  }
};

// The corpus of `files` files (PELLAR_BENCH_FILES by default).
Corpus& TheCorpus(int files = EnvInt("PELLAR_BENCH_FILES", 2000)) {
  static auto* corpora = new std::map<int, Corpus>;
  return corpora->try_emplace(files, files).first->second;
}

// MPD's full update (a rescan of every file) of the corpus, in seconds; none without mpd.
class Mpd {
 public:
  static std::optional<double> FullUpdateSeconds(const fs::path& music) {
    static std::optional<double> measured = Measure(music);
    return measured;
  }

 private:
  static uint16_t FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
  }

  static int Connect(uint16_t port) {
    for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  // Sends a command and reads its answer up to its last line, "OK..." or "ACK ..." (the
  // greeting is one "OK MPD <version>" line).
  static std::string Ask(int fd, const std::string& command) {
    if (!command.empty()) (void)!::write(fd, command.data(), command.size());
    std::string answer, line;
    char c;
    while (::read(fd, &c, 1) == 1) {
      line += c;
      if (c != '\n') continue;
      answer += line;
      const bool last = line.starts_with("OK") || line.starts_with("ACK");
      line.clear();
      if (last) break;
    }
    return answer;
  }

  static std::optional<double> Measure(const fs::path& music) {
    const char* exe = "/usr/bin/mpd";
    if (!fs::exists(exe)) return std::nullopt;
    static testing::TempDir dir;
    const uint16_t port = FreePort();
    const fs::path conf = dir / "mpd.conf";
    testing::WriteFile(conf, "music_directory \"" + music.string() + "\"\n" + "db_file \"" +
                                 (dir / "db").string() + "\"\n" + "log_file \"" +
                                 (dir / "log").string() + "\"\n" +
                                 "bind_to_address \"127.0.0.1\"\nport \"" + std::to_string(port) +
                                 "\"\nauto_update \"no\"\nzeroconf_enabled \"no\"\n"
                                 "audio_output {\n  type \"null\"\n  name \"null\"\n}\n");
    std::vector<std::string> args = {exe, "--no-daemon", conf.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = (dir / "out").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    std::optional<double> seconds;
    if (int fd = Connect(port); fd >= 0) {
      Ask(fd, "");  // the greeting
      auto updating = [fd] {
        return Ask(fd, "status\n").find("updating_db:") != std::string::npos;
      };
      while (updating()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const auto start = Clock::now();
      Ask(fd, "rescan\n");
      while (updating()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      seconds = Since(start);
      const std::string stats = Ask(fd, "stats\n");
      std::fprintf(stderr, "mpd: %s", stats.substr(0, stats.find("OK\n")).c_str());
      ::close(fd);
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return seconds;
  }
};

void MpdCounters(benchmark::State& state, double files_per_s) {
  const Corpus& corpus = TheCorpus();
  if (auto mpd = Mpd::FullUpdateSeconds(corpus.root)) {
    state.counters["mpd_files_per_s"] = corpus.files / *mpd;
    state.counters["ratio_to_mpd"] = files_per_s / (corpus.files / *mpd);
  }
  double load[3] = {};
  if (::getloadavg(load, 3) > 0) state.counters["load_avg_1m"] = load[0];
}

// The number of the first column of the first row `sql` gives; -1 on any failure.
int64_t QueryNumber(const fs::path& file, const std::string& sql) {
  auto db = sqlite::Database::Open(file);
  if (!db) return -1;
  auto statement = db->Prepare(sql);
  if (!statement) return -1;
  auto row = statement->Step();
  if (!row || !*row) return -1;
  return statement->ColumnInt64(0);
}

// The interface's side of the WebSocket, enough to sign in and send commands.
class App {
 public:
  explicit App(std::unique_ptr<rpc::testing::WsClient> ws) : ws_(std::move(ws)) {}
  json Call(const std::string& cmd, json params = nullptr) {
    const std::string uuid = std::to_string(++next_);
    json request = {{"uuid", uuid}, {"cmd", cmd}};
    if (!params.is_null()) request["params"] = std::move(params);
    (void)ws_->Send(request.dump());
    for (;;) {
      json message = Read();
      if (message.is_null() || message.value("uuid", "") == uuid) return message;
      pushes_.push_back(std::move(message));
    }
  }
  json WaitPush(const std::string& cmd) {
    for (;;) {
      for (auto it = pushes_.begin(); it != pushes_.end(); ++it)
        if ((*it)["cmd"] == cmd) {
          json found = std::move(*it);
          pushes_.erase(it);
          return found;
        }
      json message = Read();
      if (message.is_null()) return message;
      pushes_.push_back(std::move(message));
    }
  }
  // The sign-in as the interface and the browser do it.
  bool SignIn() {
    Call("account.login");
    const std::string address = WaitPush("account.loginStart").value("data", "");
    curl::Client http({.ca_pem = fakes::SharedTestCertificates().ca_pem});
    auto authorized = http.Do(Context::Background(),
                              {.url = address,
                               .method = "POST",
                               .body = json{{"email", fakes::FakeAccountService::kEmail},
                                            {"password", fakes::FakeAccountService::kPassword}}
                                           .dump()});
    if (!authorized || authorized->status != 200) return false;
    const std::string callback = json::parse(authorized->body)["redirectUri"];
    auto answer = http.Do(Context::Background(),
                          {.url = callback, .method = "POST", .follow_redirects = false});
    return answer && answer->status == 302 && !WaitPush("account.loggedIn").is_null();
  }

 private:
  json Read() {
    auto text = ws_->Read();
    return text ? json::parse(*text, nullptr, false) : json();
  }
  std::unique_ptr<rpc::testing::WsClient> ws_;
  std::vector<json> pushes_;
  int next_ = 0;
};

// The whole import of the corpus by the real program, in seconds; nothing (and the state
// skipped) when it could not run. Sets the counters of what it saw.
std::optional<double> WholeImportSeconds(const Corpus& corpus, benchmark::State& state) {
  auto standins = fakes::Standins::Start({.keep_bodies = false});
  if (!standins) {
    state.SkipWithError(standins.error().message().c_str());
    return std::nullopt;
  }
  testing::TempDir home;
  testing::WriteFile(home / "ca.pem", fakes::SharedTestCertificates().ca_pem);
  std::vector<std::string> env;
  for (const auto& [key, value] : (*standins)->ServiceSettings((home / "ca.pem").string())) {
    std::string name = "PELLAR_";
    for (char c : key) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    env.push_back(name + "=" + value);
  }
  testing::PellarProcess pellar(home);
  const pid_t pid = pellar.Start({}, 0, env);
  auto shell = pellar.WaitShell(1);
  if (!shell) {
    state.SkipWithError("Pellar did not start its shell");
    return std::nullopt;
  }
  auto ws = rpc::testing::WsClient::Connect(
      shell->ws_port,
      {.id = "app", .origin = "http://" + shell->web, .timeout = std::chrono::seconds(60)});
  if (!ws) {
    state.SkipWithError(ws.error().message().c_str());
    return std::nullopt;
  }
  App app(std::move(*ws));
  if (!app.SignIn()) {
    state.SkipWithError("could not sign in");
    return std::nullopt;
  }
  const fs::path library = pellar.data_dir() / "db/library";
  const auto start = Clock::now();
  app.Call("upload.uploadFiles", {{"Files", {corpus.root.string()}}});
  // The rows done, counted only once none waits (the look-up of a waiting one is one step of
  // the status index), so that watching costs the import little.
  const std::string done =
      "SELECT CASE WHEN EXISTS (SELECT 1 FROM upload_items WHERE status IN (0, 1, 2)) THEN -1 "
      "ELSE (SELECT count(*) FROM upload_items WHERE status = 3) END";
  while (QueryNumber(library, done) != corpus.files) {
    if (Since(start) > 1200) {
      state.SkipWithError("the import did not end within 20 minutes");
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double seconds = Since(start);
  const json tracks = app.Call("library.tracks", {{"limit", 1}});
  if (!tracks.is_object() || !tracks.contains("data")) {
    state.SkipWithError(("library.tracks answered " + tracks.dump()).c_str());
    return std::nullopt;
  }
  state.counters["tracks"] = tracks["data"].value("total", 0);
  state.counters["stored_files"] = static_cast<double>((*standins)->storage().Files().size());
  state.counters["storage_connections"] =
      (*standins)->storage().json_server().connections_accepted() +
      (*standins)->storage().file_server().connections_accepted();
  state.counters["pellar_cpu_s"] = testing::PellarProcess::CpuSeconds(pid);
  state.counters["standins_cpu_s"] = testing::PellarProcess::CpuSeconds(::getpid());
  ::kill(shell->pid, SIGTERM);
  testing::PellarProcess::Wait(pid);
  return seconds;
}

void BM_WholeImport(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  double seconds = 0;
  for (auto _ : state) {
    auto measured = WholeImportSeconds(corpus, state);
    if (!measured) return;
    seconds = *measured;
    state.SetIterationTime(seconds);
  }
  const double files_per_s = corpus.files / seconds;
  state.counters["files_per_s"] = files_per_s;
  state.counters["MB_per_s"] = corpus.bytes / 1e6 / seconds;
  MpdCounters(state, files_per_s);
}
BENCHMARK(BM_WholeImport)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_ImportAsTheLibraryGrows(benchmark::State& state) {
  const int small = 1000, large = EnvInt("PELLAR_BENCH_GROWTH_FILES", 10000);
  double small_fps = 0, large_fps = 0, small_cpu = 0, large_cpu = 0;
  for (auto _ : state) {
    double total = 0;
    for (const int files : {small, large}) {
      const Corpus& corpus = TheCorpus(files);
      auto measured = WholeImportSeconds(corpus, state);
      if (!measured) return;
      total += *measured;
      (files == small ? small_fps : large_fps) = corpus.files / *measured;
      std::fprintf(stderr, "%d files: %.1f s, %.0f a second\n", files, *measured,
                   corpus.files / *measured);
      (files == small ? small_cpu : large_cpu) = state.counters["pellar_cpu_s"];
    }
    state.SetIterationTime(total);
  }
  state.counters["files_per_s_" + std::to_string(small)] = small_fps;
  state.counters["files_per_s_" + std::to_string(large)] = large_fps;
  state.counters["ratio_large_to_small"] = large_fps / small_fps;
  // Processor time a file, which a loaded machine sways less than the rate.
  state.counters["pellar_cpu_ms_per_file_" + std::to_string(small)] = small_cpu * 1000 / small;
  state.counters["pellar_cpu_ms_per_file_" + std::to_string(large)] = large_cpu * 1000 / large;
  double load[3] = {};
  if (::getloadavg(load, 3) > 0) state.counters["load_avg_1m"] = load[0];
  std::printf(
      "whole import: %d files at %.0f a second, %d files at %.0f a second (%.2f of it; aim at "
      "least 0.9)\n",
      small, small_fps, large, large_fps, large_fps / small_fps);
}
BENCHMARK(BM_ImportAsTheLibraryGrows)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// As the program does it without the network: the walk names and queues every file, then the
// files' records are read on every core and written in batches as uploads that end together.
void BM_LocalHalf(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  double seconds = 0;
  for (auto _ : state) {
    testing::TempDir dir;
    auto driver = std::move(*driver::sqldriver::SqlDriver::Open({dir / "library"}));
    library::CreateTables(*driver);
    library::Library db(*driver);
    bus::Bus bus;
    const curl::Client http;
    qozcloud::Client client({.http = &http});  // signed out: nothing is handed out
    upload::Manager manager({.storage = &client, .library = &db, .http = &http, .bus = &bus});
    const auto start = Clock::now();
    manager.AddFiles({corpus.root.string()});
    const double queued = Since(start);
    std::vector<library::UploadItem> rows = *db.AcquireUploadItems(corpus.files);
    std::vector<library::UploadOutcome> outcomes(rows.size());
    std::atomic<size_t> next{0};
    auto read = [&] {
      for (size_t i; (i = next++) < rows.size();) {
        const fs::path path = rows[i].file_path();
        meta::Info info = meta::Parse(path);
        if (meta::DirHasCUE(path.parent_path())) upload::MetaFromCUE(path, info);
        outcomes[i] = {.row_id = rows[i].id(),
                       .info = library::Info{.artist = info.artist,
                                             .album = info.album,
                                             .tracks = info.tracks,
                                             .file_item_id = "7." + std::to_string(i),
                                             .format = path.extension().string().substr(1)}};
      }
    };
    {
      std::vector<std::jthread> readers;
      for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        readers.emplace_back(read);
    }
    const double records_read = Since(start);
    for (size_t i = 0; i < outcomes.size(); i += upload::kRecordBatch) {
      std::vector<library::UploadOutcome> batch(
          outcomes.begin() + static_cast<long>(i),
          outcomes.begin() +
              static_cast<long>(std::min(outcomes.size(), i + upload::kRecordBatch)));
      (void)db.FinishUploads(std::move(batch));
    }
    seconds = Since(start);
    state.SetIterationTime(seconds);
    // Its three parts: the walk naming and queuing every file, the records read again, and
    // their writes.
    state.counters["queue_s"] = queued;
    state.counters["read_s"] = records_read - queued;
    state.counters["write_s"] = seconds - records_read;
  }
  const double files_per_s = corpus.files / seconds;
  state.counters["files_per_s"] = files_per_s;
  MpdCounters(state, files_per_s);
}
BENCHMARK(BM_LocalHalf)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_TagLibLoop(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(corpus.root))
    if (entry.is_regular_file() && entry.path().extension() != ".cue")
      files.push_back(entry.path());
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    int64_t seen = 0;
    for (const fs::path& path : files) {
      TagLib::FileRef file(path.c_str());
      if (!file.isNull() && file.tag()) seen += file.tag()->title().size();
      if (file.audioProperties()) seen += file.audioProperties()->lengthInMilliseconds();
    }
    benchmark::DoNotOptimize(seen);
    seconds = Since(start);
    state.SetIterationTime(seconds);
  }
  const double files_per_s = static_cast<double>(files.size()) / seconds;
  state.counters["files_per_s"] = files_per_s;
  MpdCounters(state, files_per_s);
}
BENCHMARK(BM_TagLibLoop)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace pellar

BENCHMARK_MAIN();
