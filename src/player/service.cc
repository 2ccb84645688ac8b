/*
 * Builds the process's one player service around an audio engine and a shared push queue. A fixed
 * table maps engine events to pushes. Playback commands resolve their source through NewSource,
 * call the engine, and push the state they reach. A sign-out on the bus stops playback. Cloud
 * addresses come from the storage client under a context with a time limit.
 */
#include "player/service.h"

#include <memory>

#include "lib/log/log.h"
#include "lib/utils/logger.h"
#include "lib/utils/process_instance.h"
#include "player/source.h"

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
  // The engine event type that SetEventHandler registers this entry for.
  uint32_t code;
  const char* name;  // in "could not set event handler <name>"
  void (*run)(PushQueue& pushes, uint32_t data);
};

// Registered in this order, each on its own: an entry the engine refuses is logged and the others
// still register.
constexpr Handler kHandlers[] = {
    {EventTrackStart, "OnTrackStart",
     [](PushQueue& pushes, uint32_t data) {
       log::Debug("trackStart: " + std::to_string(data));
       pushes.Push("trackPlaying", data);
     }},
    {EventStall, "OnStall",
     [](PushQueue& pushes, uint32_t data) {
       log::Debug("trackStall: " + std::to_string(data));
       // A stall event whose data is 1 is pushed as "trackPlaying" again; any other value as
       // "trackStall".
       pushes.Push(data == 1 ? "trackPlaying" : "trackStall", data);
     }},
    {EventDeviceFail, "OnDeviceFail",
     [](PushQueue& pushes, uint32_t data) {
       log::Debug("device fail: " + std::to_string(data));
       // "trackPaused" goes first, so the interface leaves the playing state before it hears of
       // the failure.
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
      offline_(std::move(options.offline)),
      download_url_timeout_(options.download_url_timeout),
      bus_(options.bus ? *options.bus : bus::BusInstance()),
      pushes_(std::make_shared<PushQueue>(options.pusher)) {
  // The result of NewPlayer is dereferenced at once, with no check of its own here.
  if (!engine_)
    engine_ = *audioengine::NewPlayer({.device_id = -1, .volume = 1.0f}, options.streamer);
  // Runs after pushes_ is built in the initializer list, because every handler captures it.
  RegisterHandlers();
  receiver_ = std::make_unique<bus::BaseReceiver>([this](const bus::Event& e) { OnEvent(e); },
                                                  &utils::ErrorLogger());
  // The storage client's account follows sign-in elsewhere; here sign-out stops playback.
  bus_.Subscribe(receiver_.get(), 1, {bus::BusLogoutRequested});
}

Service::~Service() {
  // Unsubscribing before the reset leaves the bus no pointer to a freed receiver.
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
  // Every other event type is ignored; a failed stop is only logged.
  if (event.type != bus::BusLogoutRequested) return;
  if (auto stopped = Stop(); !stopped)
    log::Warn("player service stop error: " + stopped.error().message());
}

void Service::FreeAudioEngine() {
  if (auto freed = engine_->Free(); !freed)
    log::Error("could not free the audio engine", {{"error", freed.error()}});
}

void Service::Push(std::string_view name, rpc::Data data) { pushes_->Push(name, std::move(data)); }

Result<std::string> Service::Resolve(const std::string& source) {
  // offline_ is called on every resolve, so each play sees the cache as it is then; with no
  // function, nothing is looked up offline.
  return NewSource(source, offline_ ? offline_() : nullptr,
                   [this](const std::string& id) { return DownloadURL(id); })
      ->Resolve();
}

Status Service::Play(const std::string& source, double start_position,
                     const std::vector<audioengine::Range>& ranges) {
  // Pushed before resolving, so the interface shows loading while a cloud address is asked for.
  Push("trackLoading");
  const auto resolved = Resolve(source);
  // A resolution failure becomes the failed play, so both share one failure path that pushes
  // "trackStopped".
  const Status played =
      resolved ? engine_->Play(*resolved, start_position, ranges) : Fail(resolved.error());
  if (!played) {
    Push("trackStopped");
    // The message names the resolved text when there is one, such as the download address of a
    // cloud item, and otherwise the source as given.
    return Fail(played.error().wrap("can't play source '" + (resolved ? *resolved : source) + "'"));
  }
  Push("trackPlaying");
  return {};
}

Status Service::SetNextTrack(const std::string& source,
                             const std::vector<audioengine::Range>& ranges) {
  const auto resolved = Resolve(source);
  const Status set = resolved ? engine_->SetNext(*resolved, ranges) : Fail(resolved.error());
  // Unlike Play, this pushes nothing, on success or on failure.
  if (!set) return Fail(set.error().wrap("can't set next track, source '" + source + "'"));
  return {};
}

Status Service::Pause() {
  auto paused = engine_->Pause();
  // Pause, Resume and Stop push only when the engine succeeds, and return its status unchanged.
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
  // Relative and unclamped here: at position 30, Seek(-10) sets 20, and Seek(-40) hands the engine
  // -10.
  return engine_->SetPosition(*position + seconds);
}

Result<double> Service::Position() { return engine_->GetPosition(); }
std::vector<device::Device> Service::Devices() { return engine_->GetDeviceList(); }
// Each of these three asks the engine again, so two calls in a row can disagree.
bool Service::StatusPlaying() { return engine_->Status() == audioengine::kPlaying; }
bool Service::StatusPaused() { return engine_->Status() == audioengine::kPaused; }
bool Service::StatusStopped() { return engine_->Status() == audioengine::kStopped; }

Result<std::string> Service::DownloadURL(const std::string& file_item_id) {
  // A new context for each call, so every request gets the whole download_url_timeout (10000 ms
  // unless set).
  return DownloadURL(Context::WithTimeout(Context::Background(), download_url_timeout_),
                     file_item_id);
}

Result<std::string> Service::DownloadURL(const Context& ctx, const std::string& file_item_id) {
  // Fails at once, without waiting for hosts.
  if (!storage_) return Fail("the storage client is not available");
  // A play sent as the program starts may come before the sign-in has handed the storage its
  // hosts: it waits for them within its own time limit.
  storage_->WaitForHosts(ctx);
  // The wait and the request share ctx, so together they stay within one time limit.
  return storage_->DownloadURL(ctx, file_item_id);
}

namespace {

constinit utils::ProcessInstance<Service> process_service;

// Says once which output plays: without a sound server the user hears nothing, and nothing
// else would tell why (a warning, so that the log file has it).
void LogOutput(device::Manager& devices) {
  auto current = devices.CurrentOutputDevice();
  // Both a missing current device and device index 0 get the warning.
  if (!current || current->bass_device_index == 0)
    log::Warn("audio output: the silent device, no sound server answered");
  else
    log::Info("audio output: \"" + current->name + "\" of the sound server");
}

}  // namespace

Service* NewService(ServiceOptions options) {
  // The builder makes the service and logs its output inside Make, and the result of Make is
  // dereferenced into the returned pointer.
  return *process_service.Make([&] {
    auto service = std::unique_ptr<Service>(new Service(std::move(options)));
    LogOutput(service->Player().DeviceManager());
    return service;
  });
}

void LookForOutputs() { audioengine::LookForOutputs(); }

// Reads the instance without building one.
Service* ServiceInstance() { return process_service.Get(); }

}  // namespace pellar::player
