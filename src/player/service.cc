#include "player/service.h"

#include <memory>

#include "lib/log/log.h"
#include "lib/utils/logger.h"
#include "lib/utils/process_instance.h"

namespace pellar::player {
namespace {

using audioengine::EventAudioServiceRestarted;
using audioengine::EventDeviceFail;
using audioengine::EventDeviceListChanged;
using audioengine::EventJackIsConnected;
using audioengine::EventStall;
using audioengine::EventTrackStart;

// What an engine event pushes. Runs on the engine's threads: it only logs and queues.
struct Handler {
  uint32_t code;
  const char* name;  // in "could not set event handler <name>"
  void (*run)(PushQueue& pushes, uint32_t data);
};

constexpr Handler kHandlers[] = {
    {EventTrackStart, "OnTrackStart",
     [](PushQueue& pushes, uint32_t data) {
       log::Debug("trackStart: " + std::to_string(data));
       pushes.Push("trackPlaying", data);
     }},
    {EventStall, "OnStall",
     [](PushQueue& pushes, uint32_t data) {
       log::Debug("trackStall: " + std::to_string(data));
       pushes.Push(data == 1 ? "trackPlaying" : "trackStall", data);
     }},
    {EventDeviceFail, "OnDeviceFail",
     [](PushQueue& pushes, uint32_t data) {
       log::Debug("device fail: " + std::to_string(data));
       pushes.Push("trackPaused", data);
       pushes.Push("deviceFailed", data);
     }},
    {EventDeviceListChanged, "OnDeviceListChanged",
     [](PushQueue& pushes, uint32_t data) { pushes.Push("deviceListChanged", data); }},
    {EventAudioServiceRestarted, "OnAudioServiceRestarted",
     [](PushQueue&, uint32_t) { log::Info("AudioServiceRestarted restarted"); }},
    {EventJackIsConnected, "JackIsConnected",
     [](PushQueue& pushes, uint32_t data) { pushes.Push("jackIsConnected", data); }},
};

}  // namespace

Service::Service(ServiceOptions options)
    : engine_(options.engine),
      storage_(options.storage),
      download_url_timeout_(options.download_url_timeout),
      bus_(options.bus ? *options.bus : bus::BusInstance()),
      pushes_(std::make_shared<PushQueue>(std::move(options.send))) {
  if (!engine_)
    engine_ = *audioengine::NewPlayer({.device_id = -1, .volume = 1.0f}, options.streamer);
  RegisterHandlers();
  receiver_ = std::make_unique<bus::BaseReceiver>([this](const bus::Event& e) { OnEvent(e); },
                                                  &utils::ErrorLogger());
  // The storage client's account follows sign-in elsewhere; here sign-out stops playback.
  bus_.Subscribe(receiver_.get(), 1, {bus::BusLogoutRequested});
}

Service::~Service() {
  bus_.Unsubscribe(receiver_.get(), {bus::BusLogoutRequested});
  receiver_.reset();
}

void Service::RegisterHandlers() {
  for (const Handler& handler : kHandlers) {
    auto registered = engine_->SetEventHandler(
        {.type = handler.code,
         .one_time = false,
         .handler = [pushes = pushes_, run = handler.run](uint32_t data) { run(*pushes, data); }});
    if (!registered)
      log::Error(std::string("could not set event handler ") + handler.name,
                 {{"error", registered.error()}});
  }
}

void Service::OnEvent(const bus::Event& event) {
  if (event.type != bus::BusLogoutRequested) return;
  if (auto stopped = Stop(); !stopped)
    log::Warn("player service stop error: " + stopped.error().message());
}

void Service::FreeAudioEngine() {
  if (auto freed = engine_->Free(); !freed)
    log::Error("could not free the audio engine", {{"error", freed.error()}});
}

void Service::Push(std::string_view name, rpc::Data data) { pushes_->Push(name, std::move(data)); }

Status Service::Play(const std::string& source, double start_position,
                     const std::vector<audioengine::Range>& ranges) {
  return Play([&source]() -> Result<std::string> { return source; }, start_position, ranges);
}

Status Service::Play(const std::function<Result<std::string>()>& resolve, double start_position,
                     const std::vector<audioengine::Range>& ranges) {
  Push("trackLoading");
  auto source = resolve();
  if (!source) {
    Push("trackStopped");
    return Fail(source.error());
  }
  if (auto played = engine_->Play(*source, start_position, ranges); !played) {
    Push("trackStopped");
    return played;
  }
  Push("trackPlaying");
  return {};
}

Status Service::SetNextTrack(const std::string& source,
                             const std::vector<audioengine::Range>& ranges) {
  return engine_->SetNext(source, ranges);
}

Status Service::Pause() {
  auto paused = engine_->Pause();
  if (paused) Push("trackPaused");
  return paused;
}

Status Service::Resume() {
  auto resumed = engine_->Resume();
  if (resumed) Push("trackPlaying");
  return resumed;
}

Status Service::Stop() {
  auto stopped = engine_->Stop();
  if (stopped) Push("trackStopped");
  return stopped;
}

Status Service::Seek(double seconds) {
  auto position = engine_->GetPosition();
  if (!position) return std::unexpected(position.error());
  return engine_->SetPosition(*position + seconds);
}

Status Service::SeekToTime(double seconds) { return engine_->SetPosition(seconds); }
Result<double> Service::Position() { return engine_->GetPosition(); }
std::vector<device::Device> Service::Devices() { return engine_->GetDeviceList(); }
bool Service::StatusPlaying() { return engine_->Status() == audioengine::kPlaying; }
bool Service::StatusPaused() { return engine_->Status() == audioengine::kPaused; }
bool Service::StatusStopped() { return engine_->Status() == audioengine::kStopped; }
bool Service::StatusStalled() { return engine_->Status() == audioengine::kStalled; }

Result<std::string> Service::DownloadURL(const std::string& file_item_id) {
  return DownloadURL(Context::WithTimeout(Context::Background(), download_url_timeout_),
                     file_item_id);
}

Result<std::string> Service::DownloadURL(const Context& ctx, const std::string& file_item_id) {
  if (!storage_) return Fail("the storage client is not available");
  return storage_->DownloadURL(ctx, file_item_id);
}

Status Service::Login(const std::string& email, const std::string& password) {
  if (!storage_) return Fail("the storage client is not available");
  return storage_->Login(Context::WithTimeout(Context::Background(), download_url_timeout_), email,
                         password);
}

namespace {
constinit utils::ProcessInstance<Service> process_service;
}

Service* NewService(ServiceOptions options) {
  return *process_service.Make(
      [&] { return std::unique_ptr<Service>(new Service(std::move(options))); });
}

Service* ServiceInstance() { return process_service.Get(); }

}  // namespace pellar::player
