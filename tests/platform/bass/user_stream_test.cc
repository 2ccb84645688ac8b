// Streams fed through the file procedures: reads, the close procedure, stalls and failures.

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine_fixture.h"
#include "lib/thread/mutex.h"
#include "testing/eventually.h"

namespace pellar::bassimpl::testing {
namespace {

constexpr DWORD kUserFlags = 0x40040100;  // asynchronous, free when done, float

// A stream over bytes in memory whose reads can be held back to stand in for a slow network.
struct ScriptedStream {
  std::vector<char> data;
  size_t pos = 0;
  // Tests set this to 0 to report an empty stream even though data holds a whole file.
  QWORD length = static_cast<QWORD>(-1);    // -1: the data's size
  // It is atomic because the test thread moves it while the decoder's reader calls Read; the hold
  // is checked before the end of data, so a held stream returns 0 (nothing yet) rather than the
  // end marker.
  std::atomic<size_t> hold_from{SIZE_MAX};  // reads from here on deliver nothing
  std::atomic<int> closes{0};
  // Records the largest request size so a test can check the cap on read pieces.
  std::atomic<DWORD> largest_read{0};

  static void Close(void* user) { ++static_cast<ScriptedStream*>(user)->closes; }
  static QWORD Length(void* user) {
    auto* s = static_cast<ScriptedStream*>(user);
    return s->length == static_cast<QWORD>(-1) ? s->data.size() : s->length;
  }
  static DWORD Read(void* buffer, DWORD length, void* user) {
    auto* s = static_cast<ScriptedStream*>(user);
    s->largest_read = std::max(s->largest_read.load(), length);
    size_t hold = s->hold_from;
    if (s->pos >= hold) return 0;
    if (s->pos >= s->data.size()) return BASS_FILEDATA_END;
    // Reads stop exactly at the hold: with pos 100, hold 150 and a 16384-byte request, n is 50.
    size_t n = std::min({static_cast<size_t>(length), s->data.size() - s->pos, hold - s->pos});
    std::memcpy(buffer, s->data.data() + s->pos, n);
    s->pos += n;
    return static_cast<DWORD>(n);
  }
  static BOOL Seek(QWORD offset, void* user) {
    auto* s = static_cast<ScriptedStream*>(user);
    // Seeking to exactly the end is allowed, and the next Read then reports the end; anything
    // beyond is refused.
    if (offset > s->data.size()) return FALSE;
    s->pos = offset;
    return TRUE;
  }
  static constexpr BASS_FILEPROCS kProcs = {&Close, &Length, &Read, &Seek};

  HSTREAM Open() {
    // this is passed as the user pointer, so the struct must outlive the stream because every
    // procedure writes into it.
    return BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, kUserFlags, &kProcs, this);
  }
  bool WaitClosed() {
    // Polls every 10 ms up to kPatience, then insists on exactly one close, so a duplicate close
    // also fails.
    pellar::testing::Eventually([this] { return closes != 0; }, pellar::testing::kPatience,
                                std::chrono::milliseconds(10));
    return closes == 1;
  }
};

struct StallLog {
  thread::Mutex mu;
  std::vector<DWORD> data GUARDED_BY(mu);
  std::vector<std::thread::id> threads GUARDED_BY(mu);
  // Appends under the lock because the sync runs on the mixer thread while the test reads the log
  // on its own thread.
  static void Proc(HSYNC, DWORD, DWORD data, void* user) {
    auto* log = static_cast<StallLog*>(user);
    thread::MutexLock lock(log->mu);
    log->data.push_back(data);
    log->threads.push_back(std::this_thread::get_id());
  }
};

class UserStreamTest : public EngineTest {};

TEST_F(UserStreamTest, PlaysInPiecesOfAtMost16KiBAndClosesOnceWhenStopped) {
  ScriptedStream stream{ReadAll(MakeTone(dir_, "tone.flac", 441, 2))};
  HSTREAM handle = stream.Open();
  ASSERT_NE(handle, 0u) << BASS_ErrorGetCode();
  EXPECT_EQ(BASS_ChannelGetLength(handle, BASS_POS_BYTE), 2u * kRate * kFloatStereoFrame);
  ASSERT_TRUE(BASS_ChannelPlay(handle, FALSE));
  Advance(kRate / 2);
  // What was read of the stream so far, within its length.
  const QWORD end = BASS_StreamGetFilePosition(handle, BASS_FILEPOS_END);
  const QWORD read = BASS_StreamGetFilePosition(handle, BASS_FILEPOS_BUFFER);
  EXPECT_EQ(end, stream.data.size());
  EXPECT_GT(read, 0u);
  EXPECT_LE(read, end);
  EXPECT_NEAR(ZeroCrossings(TakeCapture(), 0, kRate / 2), 441, 2);
  // Seeks to one second in, so 441 frames later the position is kRate + 441 frames.
  ASSERT_TRUE(BASS_ChannelSetPosition(handle, kRate * kFloatStereoFrame, BASS_POS_BYTE));
  Advance(441);
  EXPECT_EQ(BASS_ChannelGetPosition(handle, BASS_POS_BYTE), (kRate + 441) * kFloatStereoFrame);
  EXPECT_LE(stream.largest_read, 16384u);
  // No close while the stream is still in use; stopping closes it without waiting, hence the poll
  // in WaitClosed.
  EXPECT_EQ(stream.closes, 0);
  ASSERT_TRUE(BASS_ChannelStop(handle));
  EXPECT_TRUE(stream.WaitClosed());
  EXPECT_EQ(BASS_ChannelIsActive(handle), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
}

TEST_F(UserStreamTest, TheEndFreesTheChannelAndClosesTheStream) {
  ScriptedStream stream{ReadAll(MakeTone(dir_, "tone.wav", 441, 0.3))};
  HSTREAM handle = stream.Open();
  ASSERT_NE(handle, 0u);
  ASSERT_TRUE(BASS_ChannelPlay(handle, FALSE));
  // A full second runs well past the 0.3 s tone, so free-when-done releases the channel and the
  // handle becomes invalid.
  Advance(kRate);
  EXPECT_TRUE(stream.WaitClosed());
  EXPECT_FALSE(BASS_ChannelPlay(handle, FALSE));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST_F(UserStreamTest, AFailedCreationClosesTheStreamOnce) {
  // Bounds how long creation waits for data, so the case that never delivers anything ends in
  // TIMEOUT quickly.
  SetOpenBudget(std::chrono::milliseconds(200));
  auto tone = ReadAll(MakeTone(dir_, "tone.wav", 441, 0.3));
  struct Case {
    const char* what;
    std::vector<char> data;
    QWORD length;
    size_t hold_from;
    int code;
  };
  const Case cases[] = {
      {"not audio", std::vector<char>(4096, 'x'), static_cast<QWORD>(-1), SIZE_MAX,
       BASS_ERROR_FILEFORM},
      {"length 0", tone, 0, SIZE_MAX, BASS_ERROR_FILEFORM},
      {"nothing ever arrives", tone, static_cast<QWORD>(-1), 0, BASS_ERROR_TIMEOUT},
  };
  for (const Case& c : cases) {
    ScriptedStream stream{c.data, 0, c.length};
    stream.hold_from = c.hold_from;
    EXPECT_EQ(stream.Open(), 0u) << c.what;
    EXPECT_EQ(BASS_ErrorGetCode(), c.code) << c.what;
    // Checked right after Open returns without waiting, so each failed creation must have closed
    // the stream exactly once before returning.
    EXPECT_EQ(stream.closes, 1) << c.what;
  }
}

TEST_F(UserStreamTest, StallsWhenReadsRunDryAndResumesWhenDataIsBack) {
  auto tone = ReadAll(MakeTone(dir_, "tone.wav", 441, 3));
  ScriptedStream stream{tone};
  // The hold falls after one and a half seconds of frames: the 44-byte header plus 4 bytes per
  // 16-bit stereo frame.
  const size_t arrived = kRate * 3 / 2;  // frames, 16-bit stereo after the 44-byte header
  stream.hold_from = 44 + arrived * 4;
  HSTREAM handle = stream.Open();
  ASSERT_NE(handle, 0u);
  StallLog stalls;
  // MIXTIME makes the sync run on the mixer thread, which the final loop checks.
  BASS_ChannelSetSync(handle, BASS_SYNC_STALL | BASS_SYNC_MIXTIME, 0, &StallLog::Proc, &stalls);
  ASSERT_TRUE(BASS_ChannelPlay(handle, FALSE));
  Advance(2 * kRate);
  // Two seconds of output against one and a half seconds of data leaves the channel stalled.
  EXPECT_EQ(BASS_ChannelIsActive(handle), static_cast<DWORD>(BASS_ACTIVE_STALLED));
  QWORD stalled_at = BASS_ChannelGetPosition(handle, BASS_POS_BYTE);
  // Everything that arrived was played, up to the last whole packet of the demuxer.
  EXPECT_LE(stalled_at, arrived * kFloatStereoFrame);
  // The lower bound allows up to 2048 frames to be left unplayed in an incomplete packet.
  EXPECT_GT(stalled_at, (arrived - 2048) * kFloatStereoFrame);
  Advance(kRate / 2);
  // While stalled the position stays put instead of running on through silence.
  EXPECT_EQ(BASS_ChannelGetPosition(handle, BASS_POS_BYTE), stalled_at);
  // Read as far as the stream arrived, but the reader's last piece: the share that an
  // interface shows as fetched.
  const QWORD read = BASS_StreamGetFilePosition(handle, BASS_FILEPOS_BUFFER);
  EXPECT_LE(read, stream.hold_from.load());
  // The reader may hold back up to 32768 bytes short of the hold.
  EXPECT_GT(read, stream.hold_from.load() - 32768);
  EXPECT_EQ(BASS_StreamGetFilePosition(handle, BASS_FILEPOS_END), tone.size());

  stream.hold_from = SIZE_MAX;  // the decoder notices within a few milliseconds
  // Up to 200 steps of 441 frames are given for playback to resume.
  for (int i = 0; i < 200 && BASS_ChannelIsActive(handle) != BASS_ACTIVE_PLAYING; ++i) Advance(441);
  EXPECT_EQ(BASS_ChannelIsActive(handle), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
  EXPECT_GT(BASS_ChannelGetPosition(handle, BASS_POS_BYTE), stalled_at);
  // Read before BASS_Free, while the mixer thread still exists.
  auto mixer = MixerThread();
  ASSERT_TRUE(BASS_Free());  // before the stream goes away
  thread::MutexLock lock(stalls.mu);
  // One stall sync with data 0 and then one resume sync with data 1.
  EXPECT_EQ(stalls.data, (std::vector<DWORD>{0, 1}));
  for (auto thread : stalls.threads) EXPECT_EQ(thread, mixer);
}

TEST_F(UserStreamTest, FreeClosesEveryStreamBeforeItReturns) {
  auto tone = ReadAll(MakeTone(dir_, "tone.wav", 441, 2));
  ScriptedStream playing{tone}, prepared{tone};
  HSTREAM a = playing.Open();
  ASSERT_NE(prepared.Open(), 0u);
  ASSERT_TRUE(BASS_ChannelPlay(a, FALSE));
  Advance(441);
  // Both counts are checked immediately after Free, so it must close the playing and the merely
  // created stream before returning.
  ASSERT_TRUE(BASS_Free());
  EXPECT_EQ(playing.closes, 1);
  EXPECT_EQ(prepared.closes, 1);
  EXPECT_EQ(BASS_ChannelIsActive(a), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  // The error code comes from the IsActive call on the freed handle.
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

}  // namespace
}  // namespace pellar::bassimpl::testing
