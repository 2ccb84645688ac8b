// File streams on the manual clock: lengths, positions, the mix, syncs, seeks and errors.

#include <taglib/mp4file.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>

#include "engine_fixture.h"
#include "lib/thread/mutex.h"
#include "testing/eventually.h"

namespace pellar::bassimpl::testing {
namespace {

// Records each call of a sync procedure with the thread it came on.
struct SyncLog {
  // position is the channel's byte position read inside the sync procedure, while the sync runs.
  struct Call {
    DWORD channel, data;
    std::thread::id thread;
    QWORD position;
  };
  // Guards calls and signalled, since syncs arrive on the mixer and sync threads while the test
  // thread reads them.
  thread::Mutex mu;
  std::vector<Call> calls GUARDED_BY(mu);
  // Set on the first call only, so tests can wait for syncs delivered on another thread.
  std::promise<void> first;
  bool signalled GUARDED_BY(mu) = false;

  static void Proc(HSYNC, DWORD channel, DWORD data, void* user) {
    auto* log = static_cast<SyncLog*>(user);
    // Read before taking mu, so the lock is not held across the engine call.
    QWORD position = BASS_ChannelGetPosition(channel, BASS_POS_BYTE);
    thread::MutexLock lock(log->mu);
    log->calls.push_back({channel, data, std::this_thread::get_id(), position});
    // A promise can be set only once; later calls just append.
    if (!log->signalled) {
      log->signalled = true;
      log->first.set_value();
    }
  }
  size_t size() {
    thread::MutexLock lock(mu);
    return calls.size();
  }
  // Returns a copy under the lock; at() throws if fewer calls came.
  Call call(size_t i) {
    thread::MutexLock lock(mu);
    return calls.at(i);
  }
};

class PlaybackTest : public EngineTest {
 protected:
  // The first `frames` frames of a file as the mixer gives them, played alone from the start.
  std::vector<float> MixOf(const std::filesystem::path& path, int frames) {
    // Gives the reference mix that the sample-exact tests compare against, from a stream that
    // plays alone from frame 0.
    HSTREAM stream = OpenFile(path);
    EXPECT_TRUE(BASS_ChannelPlay(stream, FALSE));
    // Drops what was captured before the play.
    TakeCapture();
    Advance(frames);
    auto mix = TakeCapture();
    EXPECT_TRUE(BASS_StreamFree(stream));
    return mix;
  }
};

TEST_F(PlaybackTest, LengthsAndRatesOfGeneratedTones) {
  struct Case {
    const char* name;
    int rate;
    int channels;
    // Every tone is 1.5 s; MP3 lengths may be off by up to two MP3 frames, and the others must be
    // exact.
    int64_t tolerance;  // frames; MP3 frames are 1152 samples
  };
  const Case cases[] = {{"a.wav", 44100, 2, 0},
                        {"b.flac", 48000, 1, 0},
                        {"c.mp3", 44100, 2, 2 * 1152}};  // the header counts whole frames
  for (const Case& c : cases) {
    auto path = MakeTone(dir_, c.name, 440, 1.5, c.rate, c.channels);
    HSTREAM stream = OpenFile(path);
    ASSERT_NE(stream, 0u) << c.name << " " << BASS_ErrorGetCode();
    float rate = 0, bitrate = 0;
    EXPECT_TRUE(BASS_ChannelGetAttribute(stream, BASS_ATTRIB_FREQ, &rate));
    EXPECT_EQ(rate, c.rate);
    EXPECT_TRUE(BASS_ChannelGetAttribute(stream, BASS_ATTRIB_BITRATE, &bitrate));
    EXPECT_GT(bitrate, 0) << c.name;
    // Streams are opened as float, 4 bytes per channel: 4 for mono, 8 for stereo.
    QWORD frame = static_cast<QWORD>(c.channels) * 4;
    QWORD length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
    EXPECT_EQ(length % frame, 0u);
    // For example 1.5 s at 48000 Hz is 72000 frames.
    EXPECT_NEAR(static_cast<double>(length / frame), 1.5 * c.rate, c.tolerance) << c.name;
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(stream, 1.0), static_cast<QWORD>(c.rate) * frame);
    // 2.5 frames of time gives 2 frames: the conversion rounds down to whole frames.
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(stream, 1.0 / c.rate * 2.5), 2 * frame) << "whole frames";
    // Half a second of bytes at the stream's rate gives 0.5 s.
    EXPECT_DOUBLE_EQ(BASS_ChannelBytes2Seconds(stream, c.rate * frame / 2), 0.5);
    // An invalid byte count gives −1 and sets ILLPARAM.
    EXPECT_EQ(BASS_ChannelBytes2Seconds(stream, static_cast<QWORD>(-1)), -1);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    // For a local file both the end and the buffered amount equal the file's size.
    EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END),
              std::filesystem::file_size(path));
    EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER),
              std::filesystem::file_size(path));
    EXPECT_TRUE(BASS_StreamFree(stream));
  }
}

TEST_F(PlaybackTest, PlaysToTheNullDeviceAtTheManualClock) {
  HSTREAM stream = OpenFile(MakeTone(dir_, "tone.flac", 441, 2));
  ASSERT_NE(stream, 0u);
  EXPECT_EQ(BASS_ChannelIsActive(stream), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  EXPECT_EQ(BASS_ChannelIsActive(stream), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
  Advance(kRate);
  // One second of output at the stream's own rate is 44100 frames of 8 bytes.
  EXPECT_EQ(BASS_ChannelGetPosition(stream, BASS_POS_BYTE), kRate * kFloatStereoFrame);
  auto mix = TakeCapture();
  ASSERT_EQ(mix.size(), static_cast<size_t>(kRate) * 2);
  // A 441 Hz tone crosses zero twice per cycle: 882 in one second.
  EXPECT_NEAR(ZeroCrossings(mix, 0, kRate), 882, 2);
  float peak = 0;
  for (float v : mix) peak = std::max(peak, std::abs(v));
  EXPECT_NEAR(peak, 0.125 * std::sqrt(0.5), 0.005) << "a 1/8 sine spread over two channels";

  ASSERT_TRUE(BASS_ChannelPause(stream));
  EXPECT_EQ(BASS_ChannelIsActive(stream), static_cast<DWORD>(BASS_ACTIVE_PAUSED));
  // Pausing a paused channel fails with NOPLAY.
  EXPECT_FALSE(BASS_ChannelPause(stream));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOPLAY);
  // A paused channel does not advance while the mixer runs.
  Advance(1000);
  EXPECT_EQ(BASS_ChannelGetPosition(stream, BASS_POS_BYTE), kRate * kFloatStereoFrame);
  ASSERT_TRUE(BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0.5));
  float volume = 0;
  EXPECT_TRUE(BASS_ChannelGetAttribute(stream, BASS_ATTRIB_VOL, &volume));
  EXPECT_EQ(volume, 0.5);
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  TakeCapture();
  Advance(kRate / 2);
  mix = TakeCapture();
  float half = 0;
  for (float v : mix) half = std::max(half, std::abs(v));
  // Half volume halves the peak.
  EXPECT_NEAR(half, peak / 2, 0.001) << "the volume is a gain in the mixer";
  // One second played before the pause and half a second after it.
  EXPECT_EQ(BASS_ChannelGetPosition(stream, BASS_POS_BYTE), kRate * 3 / 2 * kFloatStereoFrame);
}

TEST_F(PlaybackTest, OtherRatesAreResampledAndCountedInTheirOwnFrames) {
  HSTREAM stream = OpenFile(MakeTone(dir_, "mono48k.flac", 480, 2, 48000, 1));
  ASSERT_NE(stream, 0u);
  const QWORD mono_frame = 4;
  // The length counts the source's mono frames at 48 kHz: 2 s × 48000 × 4 bytes.
  EXPECT_EQ(BASS_ChannelGetLength(stream, BASS_POS_BYTE), 2u * 48000 * mono_frame);
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  Advance(kRate);
  // One second of 44100 output frames advances the source by 48000 of its frames.
  EXPECT_EQ(BASS_ChannelGetPosition(stream, BASS_POS_BYTE), 48000 * mono_frame);
  auto mix = TakeCapture();
  // Counted from frame 1000 on: 480 Hz gives 960 crossings per second, scaled to the 43100 frames
  // counted.
  EXPECT_NEAR(ZeroCrossings(mix, 1000, kRate - 1000), 960 * (kRate - 1000.0) / kRate, 3)
      << "the pitch is kept";
  EXPECT_NEAR(mix[5000 * 2], mix[5000 * 2 + 1], 1e-6) << "mono goes to both sides";
}

TEST_F(PlaybackTest, EndSyncAfterTheLastFrameThenTheChannelIsFreed) {
  HSTREAM stream = OpenFile(MakeTone(dir_, "short.wav", 441, 0.5));
  ASSERT_NE(stream, 0u);
  SyncLog end;
  ASSERT_NE(BASS_ChannelSetSync(stream, BASS_SYNC_END | BASS_SYNC_ONETIME, 0, &SyncLog::Proc, &end),
            0u);
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  // One frame short of the tone's 22050 frames: no end sync yet.
  Advance(kRate / 2 - 1);
  EXPECT_EQ(end.size(), 0u);
  Advance(kRate / 2);
  // The end is delivered on the sync thread, so the test waits for it rather than checking at
  // once.
  ASSERT_EQ(end.first.get_future().wait_for(pellar::testing::kPatience), std::future_status::ready);
  EXPECT_EQ(end.call(0).thread, SyncThread());
  EXPECT_EQ(end.call(0).data, 0u);
  auto mix = TakeCapture();
  size_t last_sound = 0;
  // Finds the last frame whose left sample is not silent; it must fall in the tone's last two
  // frames.
  for (size_t i = 0; i < mix.size() / 2; ++i)
    if (mix[i * 2] != 0) last_sound = i;
  EXPECT_GE(last_sound, static_cast<size_t>(kRate / 2 - 2));
  EXPECT_LT(last_sound, static_cast<size_t>(kRate / 2));
  EXPECT_EQ(BASS_ChannelIsActive(stream), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  // OpenFile opens streams to free themselves when done, so after the end the handle is unknown.
  EXPECT_EQ(BASS_ChannelGetPosition(stream, BASS_POS_BYTE), static_cast<QWORD>(-1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  EXPECT_FALSE(BASS_ChannelPlay(stream, FALSE));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST_F(PlaybackTest, PositionSyncsFireOnTheMixerAtTheirFrame) {
  HSTREAM stream = OpenFile(MakeTone(dir_, "tone.wav", 441, 1));
  ASSERT_NE(stream, 0u);
  SyncLog at_start, at_1000, once;
  // A position sync at 0 fires as soon as the play starts from 0.
  BASS_ChannelSetSync(stream, BASS_SYNC_POS | BASS_SYNC_MIXTIME, 0, &SyncLog::Proc, &at_start);
  BASS_ChannelSetSync(stream, BASS_SYNC_POS | BASS_SYNC_MIXTIME, 1000 * kFloatStereoFrame,
                      &SyncLog::Proc, &at_1000);
  BASS_ChannelSetSync(stream, BASS_SYNC_POS | BASS_SYNC_MIXTIME | BASS_SYNC_ONETIME,
                      500 * kFloatStereoFrame, &SyncLog::Proc, &once);
  ASSERT_TRUE(BASS_ChannelSetPosition(stream, 0, BASS_POS_BYTE));
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  // 999 frames leave the sync at frame 1000 unreached; two more frames pass it.
  Advance(999);
  ASSERT_EQ(at_start.size(), 1u);
  EXPECT_EQ(at_start.call(0).position, 0u);
  EXPECT_EQ(at_start.call(0).thread, MixerThread());
  EXPECT_EQ(at_1000.size(), 0u);
  Advance(2);
  ASSERT_EQ(at_1000.size(), 1u);
  // A mixtime sync sees the channel at exactly its own frame.
  EXPECT_EQ(at_1000.call(0).position, 1000 * kFloatStereoFrame);
  EXPECT_EQ(at_1000.call(0).thread, MixerThread());
  // Back to the start: position syncs fire again, a one-time sync does not.
  ASSERT_TRUE(BASS_ChannelSetPosition(stream, 0, BASS_POS_BYTE));
  // 2000 frames from the start pass frames 0, 500 and 1000 again.
  Advance(2000);
  EXPECT_EQ(at_start.size(), 2u);
  EXPECT_EQ(at_1000.size(), 2u);
  // The one-time sync at 500 stays at its single call.
  EXPECT_EQ(once.size(), 1u);
}

TEST_F(PlaybackTest, SetPositionIsSampleExactAndSignalsOnTheSyncThread) {
  for (const char* name : {"exact.wav", "exact.flac"}) {
    auto path = MakeTone(dir_, name, 440, 1);
    auto whole = MixOf(path, kRate);

    HSTREAM stream = OpenFile(path);
    SyncLog set;
    // With BASS_SYNC_THREAD the seek's sync is delivered on the sync thread, which the test waits
    // for below.
    BASS_ChannelSetSync(stream, BASS_SYNC_SETPOS | BASS_SYNC_THREAD, 0, &SyncLog::Proc, &set);
    const int64_t target = 12345;
    ASSERT_TRUE(BASS_ChannelSetPosition(stream, target * kFloatStereoFrame, BASS_POS_BYTE));
    // The position reads back the target at once, before any mixing.
    EXPECT_EQ(BASS_ChannelGetPosition(stream, BASS_POS_BYTE), target * kFloatStereoFrame);
    ASSERT_EQ(set.first.get_future().wait_for(pellar::testing::kPatience),
              std::future_status::ready);
    EXPECT_EQ(set.call(0).thread, SyncThread());
    ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
    Advance(4410);
    auto part = TakeCapture();
    ASSERT_EQ(part.size(), 4410u * 2);
    for (size_t i = 0; i < part.size(); ++i)
      ASSERT_EQ(part[i], whole[target * 2 + i]) << name << " sample " << i;
    ASSERT_TRUE(BASS_StreamFree(stream));
  }
}

TEST_F(PlaybackTest, ARangeEndSwitchIsSampleExact) {
  auto a_path = MakeTone(dir_, "a.wav", 441, 1);
  auto b_path = MakeTone(dir_, "b.flac", 882, 1);
  auto b_whole = MixOf(b_path, kRate);

  HSTREAM a = OpenFile(a_path);
  HSTREAM b = OpenFile(b_path);
  // a hands over at frame 10123, and b was seeked to start from its frame 3000.
  const int64_t a_end = 10000 + 123, b_start = 3000;
  // ChannelSwitch's procedure runs as a mixtime sync at a_end; the test then requires a stopped
  // and b playing.
  ChannelSwitch to_b{a, b};
  BASS_ChannelSetSync(a, BASS_SYNC_POS | BASS_SYNC_MIXTIME, a_end * kFloatStereoFrame,
                      &ChannelSwitch::Proc, &to_b);
  ASSERT_TRUE(BASS_ChannelSetPosition(b, b_start * kFloatStereoFrame, BASS_POS_BYTE));
  ASSERT_TRUE(BASS_ChannelPlay(a, FALSE));
  TakeCapture();
  Advance(20000);
  auto mix = TakeCapture();
  EXPECT_EQ(BASS_ChannelIsActive(a), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  EXPECT_EQ(BASS_ChannelIsActive(b), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
  // a still sounds in its last frame before the switch.
  EXPECT_NE(mix[(a_end - 1) * 2], 0);
  // From a_end on the mix is b: output frame i is b's frame 3000 + i − 10123.
  for (int64_t i = a_end; i < 20000; ++i)
    ASSERT_EQ(mix[i * 2], b_whole[(b_start + i - a_end) * 2]) << "frame " << i;
  // b played 20000 − 10123 frames from 3000: 12877 frames.
  EXPECT_EQ(BASS_ChannelGetPosition(b, BASS_POS_BYTE),
            static_cast<QWORD>(b_start + 20000 - a_end) * kFloatStereoFrame);
}

TEST_F(PlaybackTest, AChannelStartedOffTheMixerJoinsTheNextPeriod) {
  HSTREAM a = OpenFile(MakeTone(dir_, "a.wav", 441, 1));
  HSTREAM b = OpenFile(MakeTone(dir_, "b.wav", 882, 1));
  // A sync within the first period holds the mixer while another thread starts B, as the
  // sync thread may when it delivers an end.
  struct StartElsewhere {
    HSTREAM b;
    static void Proc(HSYNC, DWORD, DWORD, void* user) {
      auto* s = static_cast<StartElsewhere*>(user);
      // The join holds the sync, and with it the mixer, until the other thread's play has
      // returned, so the play must not wait for the mixer.
      std::thread([s] { BASS_ChannelPlay(s->b, FALSE); }).join();
    }
  } start{b};
  BASS_ChannelSetSync(a, BASS_SYNC_POS | BASS_SYNC_MIXTIME, 200 * kFloatStereoFrame,
                      &StartElsewhere::Proc, &start);
  ASSERT_TRUE(BASS_ChannelPlay(a, FALSE));
  // 441 frames are one period of the mix: the sync at frame 200 falls in it.
  Advance(441);
  // b was started while this period was being mixed, so it has not advanced yet.
  EXPECT_EQ(BASS_ChannelGetPosition(b, BASS_POS_BYTE), 0u)
      << "not mixed over what the period already holds";
  Advance(441);
  // b joined the next period and advanced by all 441 of its frames.
  EXPECT_EQ(BASS_ChannelGetPosition(b, BASS_POS_BYTE), 441 * kFloatStereoFrame);
}

TEST_F(PlaybackTest, CallsFromInsideSyncsDoNotDeadlock) {
  HSTREAM a = OpenFile(MakeTone(dir_, "a.wav", 441, 1));
  HSTREAM b = OpenFile(MakeTone(dir_, "b.wav", 882, 1));
  struct Calls {
    HSTREAM self, other;
    std::atomic<int> done{0};
    // Calls into both channels, including a seek and stop of the channel the sync belongs to, from
    // inside the sync.
    static void Proc(HSYNC, DWORD, DWORD, void* user) {
      auto* c = static_cast<Calls*>(user);
      BASS_ChannelSetAttribute(c->other, BASS_ATTRIB_VOL, 0.25);
      BASS_ChannelSetPosition(c->other, 100 * kFloatStereoFrame, BASS_POS_BYTE);
      BASS_ChannelPlay(c->other, FALSE);
      BASS_ChannelIsActive(c->self);
      BASS_ChannelSetPosition(c->self, 0, BASS_POS_BYTE);
      BASS_ChannelStop(c->self);
      ++c->done;
    }
  } calls{a, b};
  // A mixtime sync at frame 441, delivered on the mixer thread.
  BASS_ChannelSetSync(a, BASS_SYNC_POS | BASS_SYNC_MIXTIME, 441 * kFloatStereoFrame, &Calls::Proc,
                      &calls);
  // The end sync has no mixtime flag.
  BASS_ChannelSetSync(a, BASS_SYNC_END, 0, &Calls::Proc, &calls);
  ASSERT_TRUE(BASS_ChannelPlay(a, FALSE));
  Advance(4410);
  // done counts the calls that returned; one shows the position sync's call came back from every
  // engine call it made.
  EXPECT_EQ(calls.done, 1);
  // b was started from inside the sync and plays on.
  EXPECT_EQ(BASS_ChannelIsActive(b), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
}

TEST_F(PlaybackTest, AFreedChannelsPendingSyncsAreDropped) {
  auto path = MakeTone(dir_, "tone.wav", 441, 1);
  HSTREAM busy = OpenFile(path), freed = OpenFile(path);
  // The first sync holds the sync thread until it is let go; the second marks the end.
  struct Holder {
    std::promise<void> entered, release, second;
    int calls = 0;
    static void Proc(HSYNC, DWORD, DWORD, void* user) {
      auto* h = static_cast<Holder*>(user);
      // The first call blocks the sync thread until release is set; the second call reports that
      // the queue got past it.
      if (h->calls++ == 0) {
        h->entered.set_value();
        h->release.get_future().wait();
      } else {
        h->second.set_value();
      }
    }
  } holder;
  SyncLog late;
  BASS_ChannelSetSync(busy, BASS_SYNC_SETPOS | BASS_SYNC_THREAD, 0, &Holder::Proc, &holder);
  BASS_ChannelSetSync(freed, BASS_SYNC_SETPOS | BASS_SYNC_THREAD, 0, &SyncLog::Proc, &late);
  // 800 bytes is frame 100; this seek's sync occupies the sync thread.
  ASSERT_TRUE(BASS_ChannelSetPosition(busy, 800, BASS_POS_BYTE));
  holder.entered.get_future().wait();
  // freed's seek sync is queued behind the blocked one, and freed is then freed while its sync
  // waits.
  ASSERT_TRUE(BASS_ChannelSetPosition(freed, 800, BASS_POS_BYTE));
  ASSERT_TRUE(BASS_StreamFree(freed));
  // A second seek of busy queues a sync after freed's, so its arrival shows the queue has drained
  // past freed's.
  ASSERT_TRUE(BASS_ChannelSetPosition(busy, 1600, BASS_POS_BYTE));
  holder.release.set_value();
  ASSERT_EQ(holder.second.get_future().wait_for(pellar::testing::kPatience),
            std::future_status::ready);
  // The sync of the freed channel is never called.
  EXPECT_EQ(late.size(), 0u);
}

TEST_F(PlaybackTest, FailuresGiveTheirCodes) {
  auto text = dir_.path() / "notes.txt";
  std::ofstream(text) << "not audio at all, just some words\n";
  struct Case {
    std::filesystem::path path;
    int code;
  };
  const Case cases[] = {{dir_.path() / "missing.wav", BASS_ERROR_FILEOPEN},
                        {text, BASS_ERROR_FILEFORM}};
  for (const Case& c : cases) {
    EXPECT_EQ(OpenFile(c.path), 0u) << c.path;
    EXPECT_EQ(BASS_ErrorGetCode(), c.code) << c.path;
  }
  HSTREAM stream = OpenFile(MakeTone(dir_, "tone.wav", 441, 1));
  ASSERT_NE(stream, 0u);
  // Two seconds is past the end of this one-second tone.
  EXPECT_FALSE(BASS_ChannelSetPosition(stream, 2 * kRate * kFloatStereoFrame, BASS_POS_BYTE));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
  // Tag type 0 is not available for this stream.
  EXPECT_EQ(BASS_ChannelGetTags(stream, 0), nullptr);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
  // 12345 is not a handle the engine gave out.
  EXPECT_EQ(BASS_ChannelIsActive(12345), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  EXPECT_TRUE(BASS_ChannelStop(stream));
  // The first stop releases the handle, so the second fails with HANDLE.
  EXPECT_FALSE(BASS_ChannelStop(stream));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST_F(PlaybackTest, OpensUtf16Paths) {
  auto path = MakeTone(dir_, "tönë.wav", 441, 0.2);
  std::u16string wide = u"";
  // Builds the same path as MakeTone's, with the name written in escapes, as UTF-16 for
  // BASS_StreamCreateFile.
  for (char16_t c : dir_.path().u16string() + u"/t\u00f6n\u00eb.wav") wide += c;
  HSTREAM stream = BASS_StreamCreateFile(FALSE, wide.c_str(), 0, 0, 0xC0040100);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  EXPECT_TRUE(BASS_StreamFree(stream));
}

TEST_F(PlaybackTest, DeviceFailurePausesEveryChannelOnTheMixer) {
  HSTREAM stream = OpenFile(MakeTone(dir_, "tone.wav", 441, 1));
  SyncLog failed;
  BASS_ChannelSetSync(stream, BASS_SYNC_DEV_FAIL | BASS_SYNC_MIXTIME, 0, &SyncLog::Proc, &failed);
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  Advance(441);
  // Fails virtual device 1, the one the fixture initialised; the fault is seen at the next period.
  FailDevice(1);
  Advance(441);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed.call(0).thread, MixerThread());
  // The device failure pauses the channel, and further plays are refused with START.
  EXPECT_EQ(BASS_ChannelIsActive(stream), static_cast<DWORD>(BASS_ACTIVE_PAUSED));
  EXPECT_FALSE(BASS_ChannelPlay(stream, FALSE));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_START);
  QWORD position = BASS_ChannelGetPosition(stream, BASS_POS_BYTE);
  Advance(441);
  // A paused channel on the failed device does not advance.
  EXPECT_EQ(BASS_ChannelGetPosition(stream, BASS_POS_BYTE), position);
}

// What a shell command prints.
std::string CommandOutput(const std::string& command) {
  // Collects the whole of standard output until fread returns 0; an empty string when popen fails.
  // Standard error is not captured.
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Real encodings played through the engine, frame for frame as FFmpeg's own decode of the
// file gives them: with its priming trimmed where the file marks it (an MP4 edit list, the
// LAME header, Opus' pre-skip), and an MP4's padding after the end its container states.
// Vorbis switches between long and short blocks at a square wave's edges and at bursts of
// noise; nothing there is padding.
TEST_F(PlaybackTest, PlaysFfmpegsDecodeFrameForFrame) {
  // Where the played sound lies in FFmpeg's decode of the file.
  enum class Span {
    kWhole,         // all of it
    kStreamLength,  // from the start, as many frames as the demuxer's stream length
    kITunes,        // after iTunes' priming, as many frames as its gapless statement says
  };
  struct Case {
    const char* name;
    int rate;
    std::string args;  // the source and its encoding, for ffmpeg
    Span span;
    // How far the stated length may be off, in frames: an MP3 states it in whole frames of
    // 1152 samples, one without a header not at all (-1: a guess from its first frame).
    long length_slack = 0;
  };
  // Two channels at amplitude 0.5, 440 Hz and 660 Hz, at the given rate and length.
  auto tones = [](int rate, double seconds) {
    return "-f lavfi -i 'aevalsrc=0.5*sin(440*2*PI*t)|0.5*sin(660*2*PI*t):s=" +
           std::to_string(rate) + ":d=" + std::to_string(seconds) + "'";
  };
  // A 441 Hz square wave, three seconds of stereo.
  const std::string square = "-f lavfi -i 'aevalsrc=0.5*sgn(sin(2*PI*441*t)):s=44100:d=3' -ac 2";
  // 50 ms of noise every half second, the last at the very end.
  const std::string bursts =
      "-f lavfi -i 'aevalsrc=if(gt(mod(t\\,0.5)\\,0.45)\\,random(0)-0.5\\,0):s=44100:d=2' -ac 2";
  const Case cases[] = {
      {"square.ogg", 44100, square + " -c:a libvorbis", Span::kWhole},
      {"bursts.ogg", 44100, bursts + " -c:a libvorbis -q:a 6", Span::kWhole},
      {"bursts.opus", 48000, tones(48000, 0.5) + " -c:a libopus", Span::kWhole},
      {"edit-list.m4a", 44100, tones(44100, 1.5) + " -c:a aac", Span::kStreamLength},
      {"odd-length.m4a", 44100, tones(44100, 2.01) + " -c:a aac", Span::kStreamLength},
      {"short.m4a", 48000, tones(48000, 0.3) + " -c:a aac", Span::kStreamLength},
      {"itunsmpb-without-edit-list.m4a", 44100,
       tones(44100, 1.5) + " -c:a aac -use_editlist 0 -movflags use_metadata_tags "
                           "-metadata iTunSMPB=' 00000000 00000400 0000019A 0000000000010266'",
       Span::kITunes},
      // As iTunes writes it: a comment of its own kind, which FFmpeg reads the priming from.
      {"itunes-comment.m4a", 44100, tones(44100, 1.5) + " -c:a aac -use_editlist 0", Span::kITunes},
      // And with an edit list beside it, as iTunes writes both: the edit list trims the
      // priming, and the comment's priming is not trimmed again.
      {"itunes-comment-and-edit-list.m4a", 44100, tones(44100, 1.5) + " -c:a aac",
       Span::kStreamLength},
      {"delayed-start.m4a", 44100, "-itsoffset 0.5 " + tones(44100, 1.5) + " -c:a aac",
       Span::kStreamLength},
      {"cbr-lame.mp3", 44100, bursts + " -c:a libmp3lame -b:a 128k", Span::kWhole, 2 * 1152},
      {"cbr-bare.mp3", 44100, bursts + " -c:a libmp3lame -b:a 128k -write_xing 0", Span::kWhole,
       2 * 1152},
      {"vbr-lame.mp3", 44100, square + " -c:a libmp3lame -q:a 4", Span::kWhole, 2 * 1152},
      {"vbr-bare.mp3", 44100, square + " -c:a libmp3lame -q:a 4 -write_xing 0", Span::kWhole, -1},
      {"tones.flac", 48000, tones(48000, 1.2) + " -c:a flac", Span::kWhole},
      {"tones.wav", 44100, tones(44100, 1.1), Span::kWhole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir_.path() / c.name;
    ASSERT_TRUE(pellar::testing::MakeWithFfmpeg(path, c.args));
    // The two iTunes-comment cases get the iTunSMPB freeform item written with TagLib after
    // encoding, the same text the metadata option writes in the case before them.
    if (std::string_view(c.name).starts_with("itunes-comment")) {
      TagLib::MP4::File file(path.c_str());
      file.tag()->setItem("----:com.apple.iTunes:iTunSMPB",
                          TagLib::StringList(" 00000000 00000400 0000019A 0000000000010266"));
      ASSERT_TRUE(file.save());
    }
    // FFmpeg's own decode as stereo float is the reference for every case.
    const std::string decode =
        CommandOutput("ffmpeg -nostdin -v error -i '" + path.string() + "' -f f32le -ac 2 -");
    // Stereo float frames are 8 bytes, so bytes / 8 gives frames.
    const long decoded = static_cast<long>(decode.size() / kFloatStereoFrame);
    long first = 0, frames = decoded;
    if (c.span == Span::kStreamLength) {
      // ffprobe's duration_ts counts the stream's frames without the padding, so it must be fewer
      // than decoded.
      frames = std::stol(CommandOutput(
          "ffprobe -v error -select_streams a -show_entries stream=duration_ts -of csv=p=0 '" +
          path.string() + "'"));
      ASSERT_LT(frames, decoded) << "the padding is decoded";
    } else if (c.span == Span::kITunes) {
      // FFmpeg's decode trims the priming where it reads iTunes' own comment, and keeps the
      // padding either way.
      frames = 0x10266, first = decoded - frames - 0x19A;
      ASSERT_TRUE(first == 0 || first == 0x400) << decoded;
    }
    std::vector<float> expected(static_cast<size_t>(frames) * 2);
    std::memcpy(expected.data(), decode.data() + first * kFloatStereoFrame,
                expected.size() * sizeof(float));

    // Re-initialises the output at the file's rate with flags 0, so nothing is resampled and the
    // mix can match the decode exactly.
    BASS_Free();  // an output at the file's rate: nothing is resampled
    ASSERT_TRUE(BASS_Init(1, c.rate, 0, nullptr, nullptr));
    StartCapture();
    HSTREAM stream = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_SAMPLE_FLOAT);
    ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
    const auto length = static_cast<long>(BASS_ChannelGetLength(stream, BASS_POS_BYTE));
    // A slack of −1 skips the length check for an MP3 without a header.
    if (c.length_slack >= 0) {
      EXPECT_NEAR(length / static_cast<long>(kFloatStereoFrame), frames, c.length_slack);
    }
    ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
    TakeCapture();
    // Runs a tenth of a second past the end to show silence after the last frame.
    Advance(frames + c.rate / 10);
    const std::vector<float> mix = TakeCapture();
    EXPECT_EQ(BASS_ChannelIsActive(stream), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
    // The position stops at exactly the expected frame count.
    EXPECT_EQ(BASS_ChannelGetPosition(stream, BASS_POS_BYTE), frames * kFloatStereoFrame);
    ASSERT_EQ(mix.size(), static_cast<size_t>(frames + c.rate / 10) * 2);
    for (size_t i = 0; i < expected.size(); ++i)
      ASSERT_NEAR(mix[i], expected[i], 1e-6) << "frame " << i / 2 << " of " << frames;
    for (size_t i = expected.size(); i < mix.size(); ++i)
      ASSERT_EQ(mix[i], 0) << "frame " << i / 2 << " after the end";
    BASS_StreamFree(stream);
  }
}

}  // namespace
}  // namespace pellar::bassimpl::testing
