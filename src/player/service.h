#pragma once
// The player service: the one object through which the rest of the program reaches playback.
// It owns the audio engine, plays what the interface names (a local path, an internet-stream
// address or a cloud item, resolved as player/source.h says), turns the engine's events into
// pushes of the kind "player" (sent in order by a thread of their own), stops playback when
// the user signs out, and answers download addresses from the process's one storage client,
// which start-up owns and hands to it.
//
// The commands that play, pause, stop, set the next track, step to the next or previous one,
// seek by an amount or list the outputs go through the service, which resolves what they name
// and pushes what they change. Those that only read or set the engine's own state (the volume
// and mute, a position to seek to, the duration, sample rate, bit rate and downloaded share,
// the output device) reach the engine through Player(): they resolve nothing and push nothing,
// so the service would only forward them.
//
//   player::Service* service = player::NewService({.storage = &storage_client, ...});
//   if (!service) ...  // no service: callers say "player service is not available"
//   service->Play("nimb://track/12.34_0123456789abcdef01234567", 0, {});

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audioengine/player.h"
#include "cache/item_cache.h"
#include "interfaces/pusher.h"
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
  // The offline cache, null while there is none: a cloud item with a complete copy there
  // plays from it.
  std::function<cache::ItemCache*()> offline;
  // The engine; NewPlayer's process-wide one, over `streamer`, when null.
  std::shared_ptr<audioengine::Player> engine;
  std::shared_ptr<bass::Streamer> streamer;
  // Where pushes go, outliving the service; to the interface (ui::Pusher) when null.
  interfaces::Pusher* pusher = nullptr;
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

  // The engine, for what only reads or sets its own state (see the opening comment).
  audioengine::Player& Player() { return *engine_; }
  void FreeAudioEngine();

  // Pushes "trackLoading", resolves the source (a cloud item's address is asked for now),
  // plays, then pushes "trackPlaying"; or pushes "trackStopped" and gives the error wrapped as
  // "can't play source '<the text played>'". A cloud item whose address cannot be had is not
  // played: that failure is the error.
  Status Play(const std::string& source, double start_position,
              const std::vector<audioengine::Range>& ranges);
  // Prepares the gapless next track from the source, resolved as for Play (a cloud item
  // whose address cannot be had is the error); the error is wrapped as "can't set next
  // track, source '<the source as given>'".
  Status SetNextTrack(const std::string& source, const std::vector<audioengine::Range>& ranges);
  Status Pause();   // pushes "trackPaused"
  Status Resume();  // pushes "trackPlaying"
  Status Stop();    // pushes "trackStopped"
  // Moves by `seconds` (negative: back) from the current position.
  Status Seek(double seconds);
  Result<double> Position();
  std::vector<device::Device> Devices();
  bool StatusPlaying();
  bool StatusPaused();
  bool StatusStopped();

  // The download address of a cloud file item, within the service's time limit.
  Result<std::string> DownloadURL(const std::string& file_item_id);
  Result<std::string> DownloadURL(const Context& ctx, const std::string& file_item_id);

  // Queues a push "player.<name>".
  void Push(std::string_view name, rpc::Data data = std::nullopt);

 private:
  void RegisterHandlers();
  // What the engine plays for the source, or why a cloud item's address cannot be had.
  Result<std::string> Resolve(const std::string& source);
  void OnEvent(const bus::Event& event);

  std::shared_ptr<audioengine::Player> engine_;
  qozcloud::Client* const storage_;
  const std::function<cache::ItemCache*()> offline_;
  const std::chrono::milliseconds download_url_timeout_;
  bus::Bus& bus_;
  // Shared with the handlers the engine keeps, which may outlive the service.
  std::shared_ptr<PushQueue> pushes_;
  std::unique_ptr<bus::BaseReceiver> receiver_;
};

// The process-wide service, built by the first call (later calls return it and ignore their
// options). The engine's start never fails outright: without an output device playing fails
// with the engine's error. The log says once which output plays (a warning when it is the
// silent device because no sound server answered).
Service* NewService(ServiceOptions options);
// Lists the outputs once ahead of the first NewService, from any thread: the first look at
// the sound system loads its libraries and reaches its server, which a caller can have done
// beside other work.
void LookForOutputs();
// The process-wide service; null until NewService built it.
Service* ServiceInstance();

}  // namespace pellar::player
