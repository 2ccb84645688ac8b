// The "player" commands as the interface reaches them: a real WebSocket server on loopback
// over the service, the engine on virtual devices driven by the manual clock, cloud items
// from the storage stand-in streamed through a real streaming cache.

#include "player/commands.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audioengine/player_fixture.h"
#include "cache/item_cache.h"
#include "fakes/http_server.h"
#include "fakes/storage_service.h"
#include "fakes/test_certificates.h"
#include "lib/thread/mutex.h"
#include "player/service.h"
#include "player/streamer/stream.h"
#include "rpc/registry.h"
#include "rpc/ws_client.h"
#include "rpc/ws_server.h"
#include "testing/eventually.h"
#include "testing/string_reader.h"

namespace pellar::player {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using audioengine::testing::Files;
using audioengine::testing::Gap;
using audioengine::testing::kEngineLook;
using audioengine::testing::kEngineWait;
using audioengine::testing::kPeriod;
using audioengine::testing::kRate;
using pellar::testing::Eventually;
namespace engine = bassimpl::testing;
using pellar::testing::StringReader;

// Joined after "_" to a stored file's identifier to make a cloud item's text; 24 characters, the
// only record length the source tests accept.
constexpr const char* kRecordId = "0123456789abcdef01234567";

// The file's bytes as one string, to upload to the storage or add to the offline cache.
std::string ReadFile(const std::filesystem::path& path) {
  auto bytes = engine::ReadAll(path);
  return {bytes.begin(), bytes.end()};
}

class PlayerCommandsTest : public ::testing::Test {
 protected:
  // Builds everything on the manual clock and two virtual devices, so audio advances only when Mix
  // asks. The engine opens cloud addresses through a streamer backed by the temporary cache. The
  // server must be listening before the client connects to its port.
  void SetUp() override {
    (void)bass::Free();
    // On the manual clock the engine renders audio only when engine::Advance is called, so
    // captures are repeatable frame for frame.
    engine::UseClock(bassimpl::ClockMode::kManual);
    engine::UseVirtualDevices("Speakers:speakers:default;Phones:headphones");
    auto storage = fakes::FakeStorage::Start();
    ASSERT_TRUE(storage);
    storage_ = std::move(*storage);
    // At most one retry, waiting 1 to 2 ms, so a failing storage call answers quickly instead of
    // retrying for long.
    storage_client_ = qozcloud::NewClient(
        {.retry_wait_min = 1ms, .retry_wait_max = 2ms, .retry_max = 1, .http = &http_});
    // Points the client at the started storage's host with its token, so download addresses are
    // asked of it.
    storage_client_->SetAccountData(
        {.profile = {.clouds = {storage_->host()}, .token = storage_->token()}});
    auto temporary = cache::ItemCache::Open(dir_ / "temporary");
    auto offline = cache::ItemCache::Open(dir_ / "offline");
    ASSERT_TRUE(temporary && offline);
    temporary_ = std::move(*temporary);
    offline_ = std::move(*offline);
    // Reads, the length's request and the transfers wait as long as the tests do.
    streamer_ = std::make_shared<streamer::Stream>(
        streamer::StreamOptions{.domain = storage_->file_server().host(),
                                .cache = temporary_.get(),
                                .http = &http_,
                                .read_wait = pellar::testing::kPatience,
                                .idle_timeout = pellar::testing::kPatience,
                                .head_timeout = pellar::testing::kPatience});
    // The engine gets the streamer, through which it opens the storage's file addresses.
    engine_ = audioengine::Player::Create({.volume = 1}, streamer_);
    // Capture starts before any command so that Mix sees all output from here on.
    engine::StartCapture();

    server_ = std::make_unique<rpc::WSServer>(rpc::ServerOptions{.registry = &registry_});
    {
      // Set under the lock that ToApp takes before each push, since pushes may come from the
      // service's own threads.
      thread::MutexLock lock(pushes_mutex_);
      pushed_to_ = server_.get();
    }
    auto port = server_->Listen();
    ASSERT_TRUE(port);
    // With kPatience a download address may take as long as any test waits.
    UseService(pellar::testing::kPatience);
    auto client = rpc::testing::WsClient::Connect(*port, {.id = "app"});
    ASSERT_TRUE(client);
    client_ = std::move(*client);
  }
  // A player service whose download addresses may take `download_url_timeout`, answering the
  // commands in place of the one before.
  void UseService(std::chrono::milliseconds download_url_timeout) {
    // Assigning destroys the service before it; the offline cache is passed as a getter, so each
    // use reads offline_ afresh.
    service_ =
        std::make_unique<Service>(ServiceOptions{.storage = storage_client_.get(),
                                                 .offline = [this] { return offline_.get(); },
                                                 .engine = engine_,
                                                 .pusher = &to_app_,
                                                 .bus = &bus_,
                                                 .download_url_timeout = download_url_timeout});
    // The registry's commands now call into the new service.
    registry_.SetCommands(Commands(service_.get()));
  }
  // The service goes only once the server is gone, which waits for the commands still running
  // on it (one answered at its time-out runs on); what the service pushes meanwhile and after
  // is dropped.
  void TearDown() override {
    client_.reset();
    {
      thread::MutexLock lock(pushes_mutex_);
      // Cleared before the server is destroyed, so that a late push from the service finds no
      // server rather than a destroyed one.
      pushed_to_ = nullptr;
    }
    server_.reset();
    service_.reset();
    (void)engine_->Free();
    engine_.reset();
    bass::Bind(nullptr, nullptr);
  }
  // A push of the service, to the interface while the server serves.
  class ToApp final : public interfaces::Pusher {
   public:
    explicit ToApp(PlayerCommandsTest& test) : test_(test) {}
    void Push(std::string_view type, std::string_view name,
              const nlohmann::ordered_json& data) override {
      // The lock is held across SendMessage, so TearDown cannot destroy the server while a push is
      // being sent.
      thread::MutexLock lock(test_.pushes_mutex_);
      if (test_.pushed_to_)
        test_.pushed_to_->SendMessage(
            "app", "", std::string(type) + "." + std::string(name),
            data.is_null() ? rpc::Data() : rpc::Data::Text(rpc::DumpJson(data)), "");
    }

   private:
    PlayerCommandsTest& test_;
  } to_app_{*this};

  // The reply to one request; the pushes read meanwhile are kept.
  Json Ask(const std::string& cmd, Json params = Json::object()) {
    // Each request gets the next number as its uuid, which tells its reply apart from pushes.
    const std::string uuid = std::to_string(++asked_);
    EXPECT_TRUE(client_->Send(Json{{"uuid", uuid}, {"cmd", cmd}, {"params", params}}.dump()));
    for (;;) {
      auto message = client_->Read();
      if (!message) {
        ADD_FAILURE() << cmd << ": " << message.error().message();
        return Json();
      }
      Json json = Json::parse(*message);
      // Any message with another uuid, or none, is a push; it is queued in arrival order for
      // Pushes.
      if (json.value("uuid", "") == uuid) {
        // Kept as text so a test can read the reply's keys in their written order, which Json,
        // keeping keys sorted, loses.
        last_reply_ = *message;
        return json;
      }
      pushes_.push_back(json);
    }
  }
  Json Data(const std::string& cmd, Json params = Json::object()) {
    Json reply = Ask(cmd, std::move(params));
    EXPECT_FALSE(reply.contains("error")) << cmd << ": " << reply.dump();
    // Null when the reply has no "data", which is how commands without a result answer.
    return reply.value("data", Json());
  }
  std::string Error(const std::string& cmd, Json params = Json::object()) {
    // Empty when the reply carries no "error".
    return Ask(cmd, std::move(params)).value("error", "");
  }
  // The next `count` pushes, as "name" or "name data".
  std::vector<std::string> Pushes(size_t count) {
    // Reads until `count` pushes are held or a read fails; after a failure fewer names return, and
    // the comparison in the test shows it.
    while (pushes_.size() < count) {
      auto message = client_->Read();
      if (!message) break;
      pushes_.push_back(Json::parse(*message));
    }
    std::vector<std::string> names;
    // Only the first `count` are taken, and later pushes stay queued for the next call.
    for (size_t i = 0; i < std::min(count, pushes_.size()); ++i) {
      const Json& push = pushes_[i];
      names.push_back(push.value("cmd", "") +
                      (push.contains("data") ? " " + push["data"].dump() : ""));
    }
    pushes_.erase(pushes_.begin(), pushes_.begin() + static_cast<long>(names.size()));
    return names;
  }
  static std::vector<float> Mix(int64_t frames) {
    // Runs the manual clock `frames` frames ahead, then returns all audio captured since the last
    // take.
    engine::Advance(frames);
    return engine::TakeCapture();
  }
  // The first frames of a local file played alone from `start` seconds, through the same
  // engine; leaves nothing playing and no pushes behind.
  std::vector<float> Reference(const std::filesystem::path& path, int64_t frames,
                               double start = 0) {
    EXPECT_TRUE(engine_->Play(path.string(), start));
    // Discards what was captured before this play, so the reference begins at its first frame.
    engine::TakeCapture();
    auto mix = Mix(frames);
    EXPECT_TRUE(engine_->Stop());
    // The only push left by the local play is the start event, and taking it here keeps it out of
    // the test's later counts.
    EXPECT_EQ(Pushes(1), std::vector<std::string>{"player.trackPlaying 0"}) << "its start";
    return mix;
  }
  std::string CloudItem(const std::filesystem::path& path) {
    return "nimb://track/" + storage_->Put("Music/" + path.filename().string(), ReadFile(path)) +
           "_" + kRecordId;
  }

  pellar::testing::TempDir dir_;
  bus::Bus bus_;
  // Uses the test certificates' CA, so TLS connections to the storage's servers succeed.
  const curl::Client http_{{.ca_pem = fakes::SharedTestCertificates().ca_pem,
                            .connect_timeout = pellar::testing::kPatience}};
  std::unique_ptr<fakes::FakeStorage> storage_;
  std::unique_ptr<qozcloud::Client> storage_client_;
  std::unique_ptr<cache::ItemCache> temporary_, offline_;
  std::shared_ptr<streamer::Stream> streamer_;
  std::shared_ptr<audioengine::Player> engine_;
  rpc::Registry registry_{pellar::testing::kPatience};  // outlives the server
  std::unique_ptr<rpc::WSServer> server_;
  thread::Mutex pushes_mutex_;
  // Null from the start of TearDown on; ToApp then drops every push.
  rpc::WSServer* pushed_to_ GUARDED_BY(pushes_mutex_) = nullptr;
  std::unique_ptr<Service> service_;
  std::unique_ptr<rpc::testing::WsClient> client_;
  // Pushes read by Ask or Pushes but not yet handed out, in arrival order.
  std::vector<Json> pushes_;
  // The last uuid number used.
  int asked_ = 0;
  std::string last_reply_;  // the text of the last reply read
};

TEST_F(PlayerCommandsTest, TheEighteenCommandsInOrder) {
  std::vector<std::string> ids;
  // The ids in the order Commands returns them.
  for (const auto& command : Commands(service_.get())) ids.push_back(command->ID());
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "player.play", "player.playPause", "player.setNextTrack", "player.pause",
                     "player.stop", "player.next", "player.prev", "player.seek",
                     "player.seekToTime", "player.getVolume", "player.setVolume", "player.mute",
                     "player.getDownloadPercent", "player.duration", "player.sampleRate",
                     "player.bitrate", "player.deviceList", "player.setOutput"}));
  // Without a service no command at all is made.
  EXPECT_TRUE(Commands(nullptr).empty());
}

TEST_F(PlayerCommandsTest, ALocalFileDrivenByEveryCommand) {
  const std::string tone = Files().tone.string();
  // play answers with no data, and the loading and playing pushes come before any audio.
  EXPECT_EQ(Data("player.play", {{"source", tone}}), Json());
  EXPECT_EQ(Pushes(2), (std::vector<std::string>{"player.trackLoading", "player.trackPlaying"}));
  // One period lets the engine reach the track's start, which pushes "trackPlaying" with data 0.
  Mix(kPeriod);
  EXPECT_EQ(Pushes(1), std::vector<std::string>{"player.trackPlaying 0"})
      << "the start reached (the data word of the event)";

  EXPECT_NEAR(Data("player.duration").get<double>(), 3.0, 0.01);
  EXPECT_EQ(Data("player.sampleRate"), 44100);
  EXPECT_GT(Data("player.bitrate").get<int>(), 0);
  EXPECT_EQ(Data("player.getDownloadPercent"), 100.0) << "a local file is all there";
  EXPECT_EQ(Data("player.getVolume"), 1.0);
  EXPECT_EQ(Data("player.setVolume", {{"volume", 0.25}}), 0.25);
  // mute toggles: the first call leaves volume 0, the second restores the 0.25 set before it.
  EXPECT_EQ(Data("player.mute"), Json());
  EXPECT_EQ(Data("player.getVolume"), 0.0);
  EXPECT_EQ(Data("player.mute"), Json());
  EXPECT_EQ(Data("player.getVolume"), 0.25);

  EXPECT_EQ(Data("player.seekToTime", {{"position", 2}}), Json());
  EXPECT_DOUBLE_EQ(service_->Position().value(), 2.0);
  // seek moves relative to the position: 2.0 plus -0.5 gives 1.5.
  EXPECT_EQ(Data("player.seek", {{"SECONDCOUNT", -0.5}}), Json());
  EXPECT_DOUBLE_EQ(service_->Position().value(), 1.5);

  EXPECT_EQ(Data("player.pause"), Json());
  EXPECT_EQ(Data("player.playPause"), Json()) << "resumes";
  EXPECT_TRUE(service_->StatusPlaying());
  EXPECT_EQ(Data("player.playPause"), Json()) << "pauses";
  EXPECT_TRUE(service_->StatusPaused());
  // pause on a track already paused answers with an error.
  EXPECT_EQ(Error("player.pause"), "the track did not playing");
  EXPECT_EQ(Data("player.next"), Json());
  EXPECT_EQ(Data("player.prev"), Json());
  EXPECT_EQ(Data("player.stop"), Json());
  // With the track stopped, playPause still answers without error; its "player.resume" push comes
  // after "trackStopped".
  EXPECT_EQ(Data("player.playPause"), Json()) << "nothing to resume";
  // The six pushes of the commands above in the order they ran; the refused pause pushes nothing.
  EXPECT_EQ(Pushes(6), (std::vector<std::string>{"player.trackPaused", "player.trackPlaying",
                                                 "player.trackPaused", "player.next", "player.prev",
                                                 "player.trackStopped"}));
  EXPECT_EQ(Pushes(1), std::vector<std::string>{"player.resume"});

  // The two virtual devices from SetUp, "Speakers" then "Phones", the second marked as headphones.
  const Json devices = Data("player.deviceList");
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1]["Name"], "Phones");
  EXPECT_EQ(devices[1]["HasJack"], true);
  std::vector<std::string> keys;  // as the reply writes them: in the device record's order
  const auto reply = nlohmann::ordered_json::parse(last_reply_);
  for (const auto& [key, value] : reply["data"][1].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "AudioDeviceID", "Name", "DeviceUID", "SampleRate", "BassDeviceIndex",
                      "ChannelsCount", "IsCurrent", "HasJack", "IsOutput", "IsAirplay", "IsBuiltIn",
                      "IsSystemDefault", "SupportsSampleRateSwitching", "IsExternal"}));
  EXPECT_EQ(Data("player.setOutput", {{"outputId", 2}}), Json());
  EXPECT_EQ(Error("player.setOutput", {{"outputId", 9}}), "no output device with index 9");
  // A string for outputId fails to decode, and the reply still carries an error text.
  EXPECT_FALSE(Error("player.setOutput", {{"outputId", "x"}}).empty()) << "a decoding error";
}

TEST_F(PlayerCommandsTest, TheNextTrackPlaysItsOwnRange) {
  const std::string tone = Files().tone.string();
  EXPECT_EQ(Data("player.play", {{"source", tone}, {"start", 0}, {"end", 0.5}}), Json());
  EXPECT_EQ(Data("player.setNextTrack", {{"source", tone}, {"start", 1.5}, {"end", 2.5}}), Json());
  // kRate frames is one second: half from the first range's 0 to 0.5, then half of the next range
  // from 1.5, so the position nears 2.0.
  Mix(kRate);  // half a second of the first range, then half of the next one
  EXPECT_NEAR(service_->Position().value(), 2.0, 0.1) << "the next range's start was lost";
  // Another second runs past the next range's end at 2.5, after which playback must stop on its
  // own.
  Mix(kRate);  // past the next range's end
  EXPECT_TRUE(Eventually([&] { return !service_->StatusPlaying(); }, kEngineWait, kEngineLook))
      << "played past its end";
}

TEST_F(PlayerCommandsTest, FailuresAnswerWithTheirText) {
  // Even a failed play pushes "trackLoading" and then "trackStopped".
  EXPECT_EQ(Error("player.play"), "can't play source '': source is empty");
  EXPECT_EQ(Pushes(2), (std::vector<std::string>{"player.trackLoading", "player.trackStopped"}));
  const std::string missing = (dir_ / "missing.flac").string();
  EXPECT_EQ(Error("player.setNextTrack", {{"source", missing}}),
            "can't set next track, source '" + missing + "': can't open the file");
  // What is no regular file is refused at once, not waited on: a FIFO without a writer, a device.
  const std::string fifo = (dir_ / "fifo.flac").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Each odd source is refused both as the track played and as the next track, and each refused
  // play pushes the same pair.
  for (const std::string& odd : {fifo, std::string("/dev/zero")}) {
    EXPECT_EQ(Error("player.play", {{"source", odd}}),
              "can't play source '" + odd + "': could not create new channel: not a regular file");
    EXPECT_EQ(Pushes(2), (std::vector<std::string>{"player.trackLoading", "player.trackStopped"}));
    EXPECT_EQ(Error("player.setNextTrack", {{"source", odd}}),
              "can't set next track, source '" + odd + "': not a regular file");
  }
  // A cloud file the storage service does not know plays as the text itself, which fails.
  const std::string unknown = std::string("nimb://track/9.9_") + kRecordId;
  // Only the start of the text is checked, since the rest depends on how opening the unchanged
  // text fails.
  EXPECT_EQ(Error("player.play", {{"source", unknown}}).rfind("can't play source '" + unknown, 0),
            0u);
}

// A cloud item whose storage does not answer: "trackLoading" goes out before anything waits
// for the storage, and the answer names the cause once the address's time limit has passed,
// for the next track as for the track played.
TEST_F(PlayerCommandsTest, ACloudItemWhoseStorageDoesNotAnswer) {
  // A 300 ms limit for the download address, below the storage's 1 s delay, so the limit is
  // reached first.
  UseService(300ms);
  const std::string item = CloudItem(Files().tone);
  // The storage's JSON server holds back its answer's body for a second.
  storage_->json_server().Inject(
      {.kind = fakes::HttpFault::Kind::kSlowBody, .delay = 1s, .piece = 1});
  const std::string error = Error("player.play", {{"source", item}});
  // pushes_ holds what Ask read before the reply, so "trackLoading" went out before the answer.
  ASSERT_FALSE(pushes_.empty()) << "no push before the answer";
  EXPECT_EQ(pushes_[0].value("cmd", ""), "player.trackLoading");
  EXPECT_EQ(error.rfind("can't play source '" + item +
                            "': could not get download url: storage did not answer: ",
                        0),
            0u)
      << error;
  // Pushes takes from pushes_ first: the same loading push, then the stopped one after it.
  EXPECT_EQ(Pushes(2), (std::vector<std::string>{"player.trackLoading", "player.trackStopped"}));
  // The next track follows the same rule.
  const std::string next = Error("player.setNextTrack", {{"source", item}});
  EXPECT_EQ(next.rfind("can't set next track, source '" + item +
                           "': could not get download url: storage did not answer: ",
                       0),
            0u)
      << next;
  // No request reached the file server, since no download address was ever had.
  EXPECT_TRUE(storage_->file_server().requests().empty()) << "nothing played";
}

TEST_F(PlayerCommandsTest, ACloudItemStreamsLikeTheLocalFile) {
  const auto tone = Files().tone;
  // Half a second of the local file from its start and a quarter second from 2.5 s, to compare
  // with the cloud item sample for sample.
  const auto alone = Reference(tone, kRate / 2);
  const auto later = Reference(tone, kRate / 4, 2.5);
  const std::string item = CloudItem(tone);

  EXPECT_EQ(Data("player.play", {{"source", item}}), Json());
  EXPECT_EQ(Pushes(2), (std::vector<std::string>{"player.trackLoading", "player.trackPlaying"}));
  // The streamed item must produce exactly the same samples as the local file.
  EXPECT_EQ(Mix(kRate / 2), alone) << "the first audio";
  // Into a part not fetched yet.
  EXPECT_EQ(Data("player.seekToTime", {{"position", 2.5}}), Json());
  EXPECT_EQ(Mix(kRate / 4), later);
  EXPECT_EQ(Data("player.stop"), Json());
  // The stream lets go of the cache item "7.1" in its own time after stop, so this waits for it.
  EXPECT_TRUE(
      Eventually([&] { return !temporary_->IsItemLocked("7.1"); }, kEngineWait, kEngineLook))
      << "the stream let its item go";
}

TEST_F(PlayerCommandsTest, ACompleteOfflineCopyPlaysWithoutTheCloud) {
  const auto tone = Files().tone;
  const auto alone = Reference(tone, kRate / 4);
  // An offline copy under the cloud item's own key with all its bytes is complete, so the source
  // resolves to that file.
  const std::string key = std::string("7.1_") + kRecordId;
  StringReader reader(ReadFile(tone));
  ASSERT_TRUE(offline_->AddItem(key, reader, std::filesystem::file_size(tone), "Album/01.flac"));

  EXPECT_EQ(Data("player.play", {{"source", "nimb://track/" + key}}), Json());
  EXPECT_EQ(Mix(kRate / 4), alone);
  // Neither the storage's commands nor its file server were used.
  EXPECT_TRUE(storage_->commands().empty()) << "no download address asked for";
  EXPECT_TRUE(storage_->file_server().requests().empty());
}

TEST_F(PlayerCommandsTest, AnInternetStreamFromALoopbackServer) {
  const auto wav = Files().wav;
  const auto alone = Reference(wav, kRate / 4);
  // An HTTP server on loopback serving the wav bytes, with support for Range requests through
  // ServeContent.
  auto radio = fakes::HttpServer::Start();
  ASSERT_TRUE(radio);
  const std::string bytes = ReadFile(wav);
  (*radio)->Handle(
      [&](const fakes::HttpRequest& r) { return fakes::ServeContent(r, bytes, "audio/wav"); });
  EXPECT_EQ(Data("player.play", {{"source", (*radio)->url() + "/radio.wav"}}), Json());
  EXPECT_EQ(Mix(kRate / 4), alone);
}

TEST_F(PlayerCommandsTest, ACloudFileWhoseLengthCannotBeHadDoesNotPlay) {
  const std::string item = CloudItem(Files().tone);
  // Only HEAD requests, which ask for the file's length, get 404.
  storage_->file_server().Inject(
      {.status = 404, .matches = [](const fakes::HttpRequest& r) { return r.method == "HEAD"; }});
  const std::string error = Error("player.play", {{"source", item}});
  // The error names the file server's http address the cloud item resolved to.
  EXPECT_EQ(error.rfind("can't play source 'http://" + storage_->file_server().host(), 0), 0u)
      << error;
  EXPECT_EQ(Pushes(2), (std::vector<std::string>{"player.trackLoading", "player.trackStopped"}));
  // Without a length no item is made in the temporary cache.
  EXPECT_FALSE(temporary_->GetItem("7.1")) << "no streaming item";
  // Every request the file server saw was a HEAD, so no bytes were fetched.
  for (const auto& request : storage_->file_server().requests()) EXPECT_EQ(request.method, "HEAD");
}

TEST_F(PlayerCommandsTest, EngineEventsArePushedInOrder) {
  ASSERT_EQ(Data("player.play", {{"source", Files().tone.string()}}), Json());
  Mix(kPeriod);
  EXPECT_EQ(Pushes(3), (std::vector<std::string>{"player.trackLoading", "player.trackPlaying",
                                                 "player.trackPlaying 0"}));
  // The events are fired on the playing channel, so the service turns them into pushes.
  const uint32_t channel = engine_->Channel().ID();
  // A stall with data 0 pushes "trackStall 0"; one with data 1 pushes "trackPlaying 1".
  engine_->FireEvent(audioengine::EventStall, channel, 0);
  engine_->FireEvent(audioengine::EventStall, channel, 1);
  // The device failure shows only after the next Mix, as "trackPaused 0" then "deviceFailed 0".
  engine::FailDevice(1);
  Mix(kPeriod);
  EXPECT_EQ(Pushes(4), (std::vector<std::string>{"player.trackStall 0", "player.trackPlaying 1",
                                                 "player.trackPaused 0", "player.deviceFailed 0"}));
}

TEST_F(PlayerCommandsTest, SignOutStopsPlayback) {
  ASSERT_EQ(Data("player.play", {{"source", Files().tone.string()}}), Json());
  EXPECT_EQ(Pushes(2), (std::vector<std::string>{"player.trackLoading", "player.trackPlaying"}));
  // A logout request on the bus stops playback and pushes "trackStopped".
  bus_.Publish(bus::BusLogoutRequested);
  EXPECT_EQ(Pushes(1), std::vector<std::string>{"player.trackStopped"});
  EXPECT_TRUE(service_->StatusStopped());
}

TEST_F(PlayerCommandsTest, AnInterfaceThatNeverReadsDoesNotHoldPlaybackUp) {
  // Another connection drives; "app" reads nothing while pushes pile up for it.
  auto driver = rpc::testing::WsClient::Connect(server_->port(), {.id = "driver"});
  ASSERT_TRUE(driver);
  const std::string large(4096, 'x');
  // 4000 pushes of 4096 bytes each, about 16 MB, for a connection that reads none of them.
  for (int i = 0; i < 4000; ++i) service_->Push("trackStall", large);  // 16 MB queued
  const auto a = Files().odd;
  const auto b = Files().low;
  // The driver's commands are still answered while app's queue is full.
  ASSERT_TRUE((*driver)->Send(
      Json{{"uuid", "1"}, {"cmd", "player.play"}, {"params", {{"source", a.string()}}}}.dump()));
  auto played = (*driver)->Read();
  ASSERT_TRUE(played);
  EXPECT_FALSE(Json::parse(*played).contains("error"));
  ASSERT_TRUE((*driver)->Send(
      Json{{"uuid", "2"}, {"cmd", "player.setNextTrack"}, {"params", {{"source", b.string()}}}}
          .dump()));
  ASSERT_TRUE((*driver)->Read());
  // Two seconds at kRate, which takes the shorter first file to its end; a Gap of 0 means the next
  // file followed without a break.
  auto mix = Mix(2 * kRate);
  EXPECT_EQ(Gap(mix), 0) << "the switch happened in time";
  // A channel is still open after the switch.
  EXPECT_NE(engine_->Channel().ID(), 0u);
}

}  // namespace
}  // namespace pellar::player
