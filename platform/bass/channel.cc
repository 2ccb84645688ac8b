/*
 * Implements a channel whose decoder thread fills a ring buffer while MixInto drains it under mu_.
 * Both sides share that state under the lock. SetPosition or a seek clears the ring, bumps
 * generation_ and raises seek_pending_, so a chunk decoded for the old position is dropped. Syncs
 * are gathered into a list while mu_ is held and fired once it is released. SetDecoder (or
 * SetFormat) must come before StartDecoding, because the conversions between native and output
 * frames use the format they set.
 */
#include "channel.h"

#include <algorithm>

#include "engine.h"
#include "output.h"

namespace pellar::bassimpl {
namespace {

// The decoder thread also sleeps until at least this many frames of the ring are free.
constexpr int kChunkFrames = 2048;     // decoded per step of the decoder thread
constexpr int kRingSeconds = 1;        // decoded ahead of the mixer
constexpr int kPrebufferDivisor = 2;   // a stalled channel resumes with half a ring
constexpr int kStartGraceSeconds = 1;  // a new channel may wait this long before it stalls
// Up to 32 due syncs per block fit in mix_due_ without reallocating while the lock is held.
constexpr size_t kMixDueCapacity = 32;

// Keeps the low 24 bits and drops modifier bits such as BASS_SYNC_MIXTIME and BASS_SYNC_ONETIME,
// so syncs compare by kind.
DWORD BaseType(DWORD type) { return type & 0x00FFFFFF; }

}  // namespace

Channel::Channel(std::shared_ptr<Output> output, DWORD flags, Kind kind)
    : output_(std::move(output)), flags_(flags), kind_(kind) {
  out_rate_ = output_->rate();
  // One second at the output rate, e.g. 48000 frames when the output runs at 48000 Hz.
  capacity_ = static_cast<size_t>(out_rate_) * kRingSeconds;
  mix_due_.reserve(kMixDueCapacity);
}

Channel::~Channel() {
  Abort();
  if (thread_.joinable()) thread_.join();
}

void Channel::SetFormat(int rate, int channels) {
  rate_ = rate;
  channels_ = channels;
  // Turns position sync parameters, given in bytes, into frames: 16-bit stereo gives 4 bytes per
  // frame, float stereo gives 8.
  bytes_per_frame_ = static_cast<QWORD>(channels) * ((flags_ & BASS_SAMPLE_FLOAT) ? 4 : 2);
}

void Channel::SetDecoder(std::unique_ptr<Decoder> decoder) {
  decoder_ = std::move(decoder);
  SetFormat(decoder_->sample_rate(), decoder_->channels());
  thread::MutexLock lock(mu_);
  length_ = decoder_->length_frames();
}

void Channel::StartDecoding() {
  {
    thread::MutexLock lock(mu_);
    if (!decoder_) {
      // With no decoder the channel counts as ended and primed, so the first MixInto finds count_
      // 0 with eof_ set and ends it at once.
      eof_ = primed_ = true;
      return;
    }
    // Two floats per frame, matching the stereo copies in DecodeLoop and MixInto.
    ring_.resize(capacity_ * 2);
  }
  // Started only after the ring is sized, so DecodeLoop never indexes an empty ring.
  thread_ = std::thread([this] { DecodeLoop(); });
}

int64_t Channel::NativeFrames(int64_t out_frames) const {
  if (rate_ == out_rate_) return out_frames;
  // Truncates: 480 output frames at 48000 Hz give 441 native frames at 44100 Hz.
  return out_frames * rate_ / out_rate_;
}

int64_t Channel::OutFrames(int64_t native_frames) const {
  if (rate_ == out_rate_) return native_frames;
  // Rounds up: 1 native frame at 44100 Hz becomes (48000 + 44099) / 44100 = 2 output frames, so a
  // sync's offset never falls before its frame.
  return (native_frames * out_rate_ + rate_ - 1) / rate_;
}

void Channel::DecodeLoop() {
  std::vector<float> chunk(static_cast<size_t>(kChunkFrames) * 2);
  for (;;) {
    uint64_t generation;
    bool seek = false;
    int64_t target = 0;
    {
      thread::MutexLock lock(mu_);
      // Sleeps while ended or while fewer than a chunk's frames are free (capacity 48000 with
      // count 46000 leaves 2000 < 2048). A pending seek still wakes it, because ResetRingLocked
      // clears eof_.
      while (!abort_ && !seek_pending_ && (eof_ || capacity_ - count_ < kChunkFrames))
        cv_.Wait(mu_);
      if (abort_) return;
      generation = generation_;
      if (seek_pending_) {
        seek = true;
        target = seek_target_;
        seek_pending_ = false;
      }
    }
    int n = 0;
    // Decodes outside the lock so the mixer is not held up. A failed seek leaves n at 0, which
    // marks the end below.
    if (!seek || decoder_->Seek(target)) n = decoder_->Read(chunk.data(), kChunkFrames);
    thread::MutexLock lock(mu_);
    // The chunk belongs to the old position. Looping back picks up the pending seek instead.
    if (generation != generation_) continue;  // a seek came meanwhile
    for (int done = 0; done < n;) {
      const size_t at = (read_ + count_) % capacity_;
      // Splits the copy at the ring's end: with capacity 48000, at 47000 and n 2048, the runs are
      // 1000 and then 1048 frames.
      const int run = static_cast<int>(std::min<size_t>(n - done, capacity_ - at));
      std::copy_n(chunk.data() + static_cast<ptrdiff_t>(done) * 2, run * 2, ring_.data() + at * 2);
      done += run;
      count_ += run;
    }
    written_ += n;
    // A short read, including the empty one after a failed seek, means the source has ended.
    if (n < kChunkFrames) {
      eof_ = true;
      // Decoded from the start at the native rate: the exact length is now known.
      if (segment_start_ == 0 && rate_ == out_rate_) length_ = written_;
    }
    // Primed at half the ring (24000 of 48000 frames) or at the end. StartDecoding skips this for
    // a channel without a decoder.
    if (eof_ || count_ >= capacity_ / kPrebufferDivisor) primed_ = true;
  }
}

void Channel::CollectLocked(DWORD base_type, DWORD data, std::vector<DueSync>& due) {
  // Matching syncs are copied so they can fire without the lock. Those marked ONETIME are then
  // removed, so each fires only once.
  for (const Sync& sync : syncs_)
    if (BaseType(sync.type) == base_type)
      due.push_back(
          {sync.handle, sync.proc, sync.user, data, (sync.type & BASS_SYNC_MIXTIME) != 0});
  std::erase_if(syncs_, [&](const Sync& s) {
    return BaseType(s.type) == base_type && (s.type & BASS_SYNC_ONETIME);
  });
}

void Channel::FireDue(const std::vector<DueSync>& due, int offset) {
  for (const DueSync& d : due) {
    // Mixtime syncs run right here, on the mixer's or caller's thread. Each sees the offset in its
    // mix point, so a Play it calls joins at that frame.
    if (d.mixtime) {
      CurrentMixPoint().offset = offset;
      d.proc(d.handle, handle_, d.data, d.user);
      continue;
    }
    // Other syncs go to the sync thread with a shared reference and are skipped if the channel was
    // freed before they run.
    Engine::Get().sync_thread().Post([self = shared_from_this(), d] {
      if (!self->drop_syncs_) d.proc(d.handle, self->handle_, d.data, d.user);
    });
  }
}

void Channel::ResetRingLocked(int64_t frame) {
  // The bump makes DecodeLoop drop any chunk it is decoding. Positions then count from frame.
  ++generation_;
  read_ = count_ = 0;
  segment_start_ = frame;
  consumed_ = written_ = 0;
  eof_ = primed_ = false;
  seek_pending_ = true;
  seek_target_ = frame;
  waited_ = 0;
}

int Channel::Play(bool restart) {
  // A restart first seeks to frame 0 and fails with a position error if that is refused.
  if (restart && SetPosition(0) != 0) return BASS_ERROR_POSITION;
  int error = StartPlaying();
  if (error == 0) output_->Wake();
  return error;
}

int Channel::StartPlaying() {
  thread::MutexLock lock(mu_);
  if (freed_) return BASS_ERROR_HANDLE;
  if (!output_->started()) return BASS_ERROR_START;
  // Already playing or stalled: nothing changes, including where it joins.
  if (state_ == BASS_ACTIVE_PLAYING || state_ == BASS_ACTIVE_STALLED) return 0;
  state_ = BASS_ACTIVE_PLAYING;
  waited_ = 0;
  const MixPoint& point = CurrentMixPoint();
  // Only inside a sync on this same output: playing starts at the sync's offset within the period
  // being mixed.
  if (point.output == output_.get()) {  // inside a sync: join this period at the sync's frame
    play_period_ = point.period;
    play_offset_ = point.offset;
    mixed_period_ = 0;
  } else {
    // From another thread the channel joins the next period: the one being mixed already
    // holds frames of other channels up to some point, which its start must not overlap.
    join_after_ = output_->period();
  }
  return 0;
}

int Channel::Pause() {
  thread::MutexLock lock(mu_);
  if (freed_) return BASS_ERROR_HANDLE;
  if (state_ != BASS_ACTIVE_PLAYING && state_ != BASS_ACTIVE_STALLED) return BASS_ERROR_NOPLAY;
  state_ = BASS_ACTIVE_PAUSED;
  return 0;
}

int Channel::Stop() {
  thread::MutexLock lock(mu_);
  if (freed_) return BASS_ERROR_HANDLE;
  state_ = BASS_ACTIVE_STOPPED;
  return 0;
}

bool Channel::Playing() {
  thread::MutexLock lock(mu_);
  return !freed_ && (state_ == BASS_ACTIVE_PLAYING || state_ == BASS_ACTIVE_STALLED);
}

DWORD Channel::State() {
  thread::MutexLock lock(mu_);
  return freed_ ? BASS_ACTIVE_STOPPED : state_;
}

int Channel::SetPosition(int64_t frame) {
  std::vector<DueSync> due;
  {
    thread::MutexLock lock(mu_);
    if (freed_) return BASS_ERROR_HANDLE;
    // While length_ is -1 (unknown), any non-negative frame is accepted.
    if (frame < 0 || (length_ >= 0 && frame > length_) || !decoder_) return BASS_ERROR_POSITION;
    // Seeking to the current position keeps the buffered data, e.g. Play(true) on a fresh channel
    // at frame 0.
    if (frame != segment_start_ + NativeFrames(consumed_)) ResetRingLocked(frame);
    // Position syncs before the new frame will not fire. Those at or after it fire again.
    scan_from_ = frame;
    CollectLocked(BASS_SYNC_SETPOS, 0, due);
  }
  // Notified after unlocking, so the woken decoder can take mu_ and perform the seek.
  cv_.NotifyAll();
  FireDue(due, 0);
  return 0;
}

int64_t Channel::Position() {
  thread::MutexLock lock(mu_);
  return segment_start_ + NativeFrames(consumed_);
}

int64_t Channel::Length() {
  thread::MutexLock lock(mu_);
  return length_;
}

HSYNC Channel::AddSync(DWORD type, QWORD param, SYNCPROC* proc, void* user) {
  // Sync handles come from one counter shared by all channels and start at 1.
  static std::atomic<HSYNC> next_sync{1};
  HSYNC handle = next_sync++;
  thread::MutexLock lock(mu_);
  syncs_.push_back({handle, type, param, proc, user});
  return handle;
}

float Channel::volume() {
  thread::MutexLock lock(mu_);
  return volume_;
}

void Channel::SetVolume(float volume) {
  thread::MutexLock lock(mu_);
  volume_ = std::clamp(volume, 0.0f, 1.0f);
}

void Channel::MarkFreed() {
  {
    thread::MutexLock lock(mu_);
    freed_ = true;
    state_ = BASS_ACTIVE_STOPPED;
  }
  // Syncs already posted to the sync thread see this flag and skip their procedures.
  drop_syncs_ = true;
  Abort();
}

void Channel::Abort() {
  {
    // Under the lock: the decoder thread is either before its check of abort_ or waiting.
    thread::MutexLock lock(mu_);
    abort_ = true;
  }
  cv_.NotifyAll();
}

bool Channel::freed() {
  thread::MutexLock lock(mu_);
  return freed_;
}

void Channel::Release() {
  // The exchange lets only the first call go on, even when two threads race.
  if (released_.exchange(true)) return;
  {
    thread::MutexLock lock(mu_);
    freed_ = true;
  }
  Abort();
  // The user's close procedure runs only after the decoder thread has ended.
  if (thread_.joinable()) thread_.join();
  // The decoder itself stays until the last reference goes: a caller may still be asking it
  // for its bit rate. It reads nothing more.
  if (kind_ == Kind::kUser && user_.procs.close) user_.procs.close(user_.user);
  output_->Detach(this);
  Engine::Get().Forget(handle_);
}

bool Channel::ReadyToMix(int frames) {
  thread::MutexLock lock(mu_);
  // A freed, ended or starving channel counts as ready, so the manual clock does not wait on it.
  if (freed_ || eof_ || starving_) return true;
  // Otherwise it needs no pending seek, a primed ring, and either a full period's frames or a full
  // ring when the period is larger.
  return !seek_pending_ && primed_ &&
         count_ >= static_cast<size_t>(std::min<int64_t>(frames, capacity_));
}

void Channel::DeviceFailed() {
  std::vector<DueSync> due;
  {
    thread::MutexLock lock(mu_);
    if (freed_) return;
    CollectLocked(BASS_SYNC_DEV_FAIL, 0, due);
    // A device failure pauses only channels that were playing or stalled.
    if (state_ == BASS_ACTIVE_PLAYING || state_ == BASS_ACTIVE_STALLED) state_ = BASS_ACTIVE_PAUSED;
  }
  FireDue(due, 0);
}

void Channel::MixInto(float* out, int frames, uint64_t period) {
  int at = 0;
  {
    thread::MutexLock lock(mu_);
    mixed_period_ = period;
    // Started from another thread: the period that was already being mixed, and any earlier one,
    // stays untouched.
    if (period <= join_after_) return;
    if (play_period_ == period) at = play_offset_;
  }
  while (at < frames) {
    mix_due_.clear();
    bool ended = false, free_now = false, refill = false;
    int n = 0;
    {
      thread::MutexLock lock(mu_);
      if (freed_ || (state_ != BASS_ACTIVE_PLAYING && state_ != BASS_ACTIVE_STALLED)) return;
      if (state_ == BASS_ACTIVE_STALLED) {
        // A stalled channel stays silent until the decoder has refilled half the ring.
        if (!primed_) return;  // still refilling: silence
        state_ = BASS_ACTIVE_PLAYING;
        // Data 1 tells the stall sync that playback has resumed. Data 0 below reports the stall
        // itself.
        CollectLocked(BASS_SYNC_STALL, 1, mix_due_);
      } else if (count_ == 0) {
        if (eof_) {  // the last frame has been mixed
          ended = true;
          state_ = BASS_ACTIVE_STOPPED;
          CollectLocked(BASS_SYNC_END, 0, mix_due_);
          if (flags_ & BASS_STREAM_AUTOFREE) free_now = freed_ = true;
        } else if (primed_ || waited_ >= out_rate_ * kStartGraceSeconds) {
          state_ = BASS_ACTIVE_STALLED;
          primed_ = false;
          CollectLocked(BASS_SYNC_STALL, 0, mix_due_);
        } else {
          waited_ += frames - at;
          return;
        }
      } else {
        // The block runs up to the next position sync, which fires before its frame is mixed.
        n = static_cast<int>(std::min<int64_t>(frames - at, count_));
        int64_t cut = n;
        for (const Sync& sync : syncs_) {
          if (BaseType(sync.type) != BASS_SYNC_POS) continue;
          int64_t frame = static_cast<int64_t>(sync.param / bytes_per_frame_);
          // The offset is counted in output frames from the read position: with equal rates,
          // segment_start_ 0, consumed_ 1000 and a sync at frame 1500, the offset is 500.
          int64_t offset = OutFrames(frame - segment_start_) - consumed_;
          if (frame >= scan_from_ && offset >= 0) cut = std::min(cut, offset);
        }
        // A sync sits exactly at the current frame. Its block mixes nothing (n 0), so the loop
        // runs again at the same place once scan_from_ has passed it.
        if (cut == 0) {
          n = 0;
          int64_t last = scan_from_;
          for (const Sync& sync : syncs_) {
            if (BaseType(sync.type) != BASS_SYNC_POS) continue;
            int64_t frame = static_cast<int64_t>(sync.param / bytes_per_frame_);
            if (frame >= scan_from_ && OutFrames(frame - segment_start_) == consumed_) {
              mix_due_.push_back(
                  {sync.handle, sync.proc, sync.user, 0, (sync.type & BASS_SYNC_MIXTIME) != 0});
              last = std::max(last, frame + 1);
            }
          }
          const int64_t scanned_from = scan_from_;
          // Drops the ONETIME position syncs that fired in this scanned range.
          std::erase_if(syncs_, [&](const Sync& s) {
            return BaseType(s.type) == BASS_SYNC_POS && (s.type & BASS_SYNC_ONETIME) &&
                   static_cast<int64_t>(s.param / bytes_per_frame_) < last &&
                   static_cast<int64_t>(s.param / bytes_per_frame_) >= scanned_from;
          });
          scan_from_ = last;
        } else {
          n = static_cast<int>(cut);
          // The decoder sleeps until a quarter of the ring is free, then refills it in one go:
          // woken at every block it would wake at every period to decode nothing.
          const size_t mark = std::min(capacity_, std::max<size_t>(kChunkFrames, capacity_ / 4));
          // Notifies only when this block carries free space across the mark. With capacity 48000
          // the mark is 12000: count 37000 (11000 free) less 1024 leaves 12024 free, so it
          // notifies.
          refill = capacity_ - count_ < mark && capacity_ - (count_ - n) >= mark;
          const float gain = volume_;
          // At most two runs of the ring, each a loop the compiler vectorises.
          for (int done = 0; done < n;) {
            const int run = static_cast<int>(std::min<size_t>(n - done, capacity_ - read_));
            const float* from = ring_.data() + read_ * 2;
            float* to = out + static_cast<ptrdiff_t>(at + done) * 2;
            for (int i = 0; i < run * 2; ++i) to[i] += from[i] * gain;
            done += run;
            // read_ wraps at the end of the ring.
            read_ = (read_ + run) % capacity_;
          }
          count_ -= n;
          consumed_ += n;
        }
      }
    }
    // Signalled after unlocking, so the woken decoder can take mu_ at once.
    if (refill) cv_.NotifyOne();
    // Mixtime syncs get this block's start within the period as their offset.
    FireDue(mix_due_, at);
    if (free_now) {  // released after the end syncs have been delivered
      Abort();
      // Posted after FireDue's own posts to the sync thread.
      Engine::Get().sync_thread().Post(
          [self = shared_from_this()] { Engine::Get().ReleaseLater(self); });
    }
    // After the end nothing more is added to this period.
    if (ended) return;
    at += n;
  }
}

}  // namespace pellar::bassimpl
