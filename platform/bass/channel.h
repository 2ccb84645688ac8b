#pragma once
// One decoded source and its playback state. A decoder thread fills a ring of converted
// frames ahead of the mixer; the mixer takes frames from it, fires syncs at the exact frame
// and reports stalls and the end. No lock of a channel is held while a sync procedure runs.

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "bass.h"
#include "decoder.h"
#include "lib/thread/mutex.h"

namespace pellar::bassimpl {

class Output;

class Channel : public std::enable_shared_from_this<Channel> {
 public:
  enum class Kind { kDummy, kFile, kUrl, kUser };

  Channel(std::shared_ptr<Output> output, DWORD flags, Kind kind);
  ~Channel();

  // Set up before the channel is registered.
  void SetDecoder(std::unique_ptr<Decoder> decoder);
  void SetFormat(int rate, int channels);  // a channel without a decoder
  void SetUserSource(const UserSource& source) { user_ = source; }
  void SetHandle(DWORD handle) { handle_ = handle; }
  void StartDecoding();
  DecoderSignals signals() { return {&abort_, &starving_}; }

  DWORD handle() const { return handle_; }
  DWORD flags() const { return flags_; }
  Kind kind() const { return kind_; }
  Output* output() const { return output_.get(); }
  const Decoder* decoder() const { return decoder_.get(); }
  int rate() const { return rate_; }
  QWORD bytes_per_frame() const { return bytes_per_frame_; }

  // The C interface's operations; each returns an error code (0 for success).
  int Play(bool restart);
  int Pause();
  int Stop();  // a channel that is not freed on stop keeps its position
  DWORD State();
  int SetPosition(int64_t frame);
  int64_t Position();  // native frames
  int64_t Length();    // native frames, -1 when unknown
  HSYNC AddSync(DWORD type, QWORD param, SYNCPROC* proc, void* user);
  float volume();
  void SetVolume(float volume);

  // Makes the handle invalid and ends decoding; the release follows off the caller's thread.
  void MarkFreed();
  bool freed();
  // Joins the decoder, then calls a user stream's close procedure; runs once.
  void Release();

  // Mixer side.
  uint64_t mixed_period() const { return mixed_period_.load(std::memory_order_relaxed); }
  void MixInto(float* out, int frames, uint64_t period);
  bool Playing();  // playing or stalled: the mixer has work
  void DeviceFailed();
  bool ReadyToMix(int frames);  // manual clock: the decoder has done what it can for now

 private:
  struct Sync {
    HSYNC handle;
    DWORD type;
    QWORD param;
    SYNCPROC* proc;
    void* user;
  };
  struct DueSync {
    HSYNC handle;
    SYNCPROC* proc;
    void* user;
    DWORD data;
    bool mixtime;
  };

  void DecodeLoop();
  int StartPlaying();  // Play without its restart; the output is woken after it
  // Ends the decoder thread's waits for good.
  void Abort();
  void CollectLocked(DWORD base_type, DWORD data, std::vector<DueSync>& due) REQUIRES(mu_);
  int64_t NativeFrames(int64_t out_frames) const;
  int64_t OutFrames(int64_t native_frames) const;
  void FireDue(const std::vector<DueSync>& due, int offset);
  void ResetRingLocked(int64_t frame) REQUIRES(mu_);

  std::shared_ptr<Output> output_;
  const DWORD flags_;
  const Kind kind_;
  DWORD handle_ = 0;
  std::unique_ptr<Decoder> decoder_;
  UserSource user_{};
  int rate_ = 44100, channels_ = 2, out_rate_ = 44100;
  QWORD bytes_per_frame_ = 8;
  std::thread thread_;
  std::atomic<bool> abort_{false}, starving_{false}, released_{false}, drop_syncs_{false};
  std::atomic<uint64_t> mixed_period_{0};

  thread::Mutex mu_;
  thread::CondVar cv_;  // wakes the decoder thread
  bool freed_ GUARDED_BY(mu_) = false;
  DWORD state_ GUARDED_BY(mu_) = BASS_ACTIVE_STOPPED;
  float volume_ GUARDED_BY(mu_) = 1;
  std::vector<Sync> syncs_ GUARDED_BY(mu_);
  std::vector<float> ring_ GUARDED_BY(mu_);  // interleaved stereo at the output rate
  // In frames.
  size_t capacity_ GUARDED_BY(mu_) = 0;
  size_t read_ GUARDED_BY(mu_) = 0;
  size_t count_ GUARDED_BY(mu_) = 0;
  int64_t segment_start_ GUARDED_BY(mu_) = 0;  // native frame where the ring's data begins
  int64_t consumed_ GUARDED_BY(mu_) = 0;       // output frames mixed since segment_start_
  int64_t written_ GUARDED_BY(mu_) = 0;        // output frames decoded since segment_start_
  int64_t scan_from_ GUARDED_BY(mu_) = 0;      // position syncs before this native frame have fired
  int64_t length_ GUARDED_BY(mu_) = -1;
  uint64_t generation_ GUARDED_BY(mu_) =
      0;  // changes with every seek; stale decoded data is dropped
  bool seek_pending_ GUARDED_BY(mu_) = false;
  int64_t seek_target_ GUARDED_BY(mu_) = 0;
  bool eof_ GUARDED_BY(mu_) = false;
  bool primed_ GUARDED_BY(mu_) = false;
  int64_t waited_ GUARDED_BY(mu_) = 0;  // output frames spent waiting for the first prebuffer
  uint64_t play_period_ GUARDED_BY(mu_) = 0;
  uint64_t join_after_ GUARDED_BY(mu_) =
      0;  // started off the mixer: not mixed into this period or earlier ones
  int play_offset_ GUARDED_BY(mu_) = 0;
  std::vector<DueSync> mix_due_;  // the mixer's syncs to fire once the lock is released
};

}  // namespace pellar::bassimpl
