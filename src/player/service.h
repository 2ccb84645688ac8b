#pragma once
// The player service: the one object through which the rest of the program reaches playback.
// It owns the audio engine, plays resolved sources, turns the engine's events into pushes of
// the kind "player" (sent in order by a thread of their own), stops playback when the user
// signs out, and answers download addresses from the process's one storage client, which
// start-up owns and hands to it.
//
//   player::Service* service = player::NewService({.storage = &storage_client, ...});
//   if (!service) ...  // no service: callers say "player service is not available"
//   service->Play(player::NewSource(text, offline, ...)->String(), 0, {});

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audioengine/player.h"
#include "lib/bus/base_receiver.h"
#include "lib/bus/bus.h"
#include "lib/context/context.h"
#include "lib/errors/error.h"
#include "player/push_queue.h"
#include "qozcloud/client.h"

namespace pellar::player {

struct ServiceOptions {
  // The process's storage client; without one there are no download addresses.
  qozcloud::Client* storage = nullptr;
  // The engine; NewPlayer's process-wide one, over `streamer`, when null.
  std::shared_ptr<audioengine::Player> engine;
  std::shared_ptr<bass::Streamer> streamer;
  // Where pushes go; ui::SendMessage when empty.
  PushQueue::SendFunc send;
  bus::Bus* bus = nullptr;  // the process-wide bus when null
  // How long asking for a download address may take, its retries included, so that "play"
  // of a cloud item stays well within the command time limit.
  std::chrono::milliseconds download_url_timeout{10000};
};

class Service {
 public:
  explicit Service(ServiceOptions options);
  ~Service();  // unsubscribes; the engine is freed by FreeAudioEngine
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  audioengine::Player& Player() { return *engine_; }
  // The storage client; null when there is none.
  qozcloud::Client* QCClient() { return storage_; }
  void FreeAudioEngine();

  // Pushes "trackLoading", plays, then pushes "trackPlaying", or "trackStopped" and the
  // engine's error.
  Status Play(const std::string& source, double start_position,
              const std::vector<audioengine::Range>& ranges);
  // The same for a source whose text takes a while to get (a cloud item's address):
  // "trackLoading" is pushed before `resolve` runs, and when it fails "trackStopped" follows
  // and its error is returned.
  Status Play(const std::function<Result<std::string>()>& resolve, double start_position,
              const std::vector<audioengine::Range>& ranges);
  Status SetNextTrack(const std::string& source, const std::vector<audioengine::Range>& ranges);
  Status Pause();   // pushes "trackPaused"
  Status Resume();  // pushes "trackPlaying"
  Status Stop();    // pushes "trackStopped"
  // Moves by `seconds` (negative: back) from the current position.
  Status Seek(double seconds);
  Status SeekToTime(double seconds);
  Result<double> Position();
  std::vector<device::Device> Devices();
  bool StatusPlaying();
  bool StatusPaused();
  bool StatusStopped();
  bool StatusStalled();

  // The download address of a cloud file item, within the service's time limit.
  Result<std::string> DownloadURL(const std::string& file_item_id);
  Result<std::string> DownloadURL(const Context& ctx, const std::string& file_item_id);
  Status Login(const std::string& email, const std::string& password);

  // Queues a push "player.<name>".
  void Push(std::string_view name, rpc::Data data = std::nullopt);

 private:
  void RegisterHandlers();
  void OnEvent(const bus::Event& event);

  std::shared_ptr<audioengine::Player> engine_;
  qozcloud::Client* const storage_;
  const std::chrono::milliseconds download_url_timeout_;
  bus::Bus& bus_;
  // Shared with the handlers the engine keeps, which may outlive the service.
  std::shared_ptr<PushQueue> pushes_;
  std::unique_ptr<bus::BaseReceiver> receiver_;
};

// The process-wide service, built by the first call (later calls return it and ignore their
// options). The engine's start never fails outright: without an output device playing fails
// with the engine's error.
Service* NewService(ServiceOptions options);
// The process-wide service; null until NewService built it.
Service* ServiceInstance();

}  // namespace pellar::player
