// MIDI files rendered through the MIDI plug-in: loading it, playing, seeking and the end.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "engine_fixture.h"

namespace pellar::bassimpl::testing {
namespace {

// A standard MIDI file of one track: a piano C4 for half a second (480 ticks at 120 bpm).
std::filesystem::path MakeMidi(const TempDir& dir, const std::string& name) {
  const unsigned char bytes[] = {
      'M',  'T',  'h',  'd',  0,    0,    0, 6,
      0,    0,    0,    1,    0x01, 0xE0,         // format 0, one track, 480/beat
      'M',  'T',  'r',  'k',  0,    0,    0, 16,  //
      0x00, 0xC0, 0x00,                           // piano
      0x00, 0x90, 0x3C, 0x64,                     // C4 on
      0x83, 0x60, 0x80, 0x3C, 0x40,               // off after 480 ticks
      0x00, 0xFF, 0x2F, 0x00};                    // end of track
  auto path = dir.path() / name;
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // path is returned.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  return path;
}

// from and to are frames; the mix is interleaved stereo, so both are doubled as sample indices,
// and the end is clamped to the mix size.
float Peak(const std::vector<float>& mix, size_t from, size_t to) {
  float peak = 0;
  for (size_t i = from * 2; i < std::min(mix.size(), to * 2); ++i)
    peak = std::max(peak, std::abs(mix[i]));
  return peak;
}

// Requires the MIDI plug-in, and therefore a soundfont; SetUp fails the test when it does not
// load.
class MidiTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_NE(BASS_PluginLoad("libbassmidi.so", 0), 0u) << "a General MIDI soundfont is needed";
    midi_ = MakeMidi(dir_, "c4.mid");
  }
  // The first frames of the file from `seconds` on.
  std::vector<float> MixFrom(double seconds, int frames) {
    // Each call opens a fresh stream and frees it at the end, so every mix is rendered from its
    // own start and plays alone.
    HSTREAM stream = OpenFile(midi_);
    EXPECT_NE(stream, 0u) << BASS_ErrorGetCode();
    // The seek is by bytes, converted from seconds at the stream's own rate.
    if (seconds > 0) {
      EXPECT_TRUE(BASS_ChannelSetPosition(stream, BASS_ChannelSeconds2Bytes(stream, seconds),
                                          BASS_POS_BYTE));
    }
    EXPECT_TRUE(BASS_ChannelPlay(stream, FALSE));
    // Drops what the capture held before the play, so the result holds only the advanced frames.
    TakeCapture();
    Advance(frames);
    auto mix = TakeCapture();
    BASS_StreamFree(stream);
    return mix;
  }

  std::filesystem::path midi_;
};

TEST_F(MidiTest, AMidiFileSoundsTheSameEveryTime) {
  // One second of output: the half-second note and what rings on after it.
  auto first = MixFrom(0, kRate);
  EXPECT_GT(Peak(first, 0, kRate / 2), 0.01) << "the note sounds";
  // Two separate renders must match sample for sample.
  EXPECT_EQ(first, MixFrom(0, kRate)) << "rendered by the sample, not by the clock";
}

TEST_F(MidiTest, ASeekRendersFromThatSample) {
  auto whole = MixFrom(0, kRate / 2);
  // A quarter second is 11025 frames; the seeked render must equal the whole one from frame 11025,
  // which is sample index 22050.
  auto later = MixFrom(0.25, kRate / 4);
  ASSERT_EQ(later.size(), static_cast<size_t>(kRate / 4) * 2);
  EXPECT_TRUE(std::equal(later.begin(), later.end(), whole.begin() + kRate / 4 * 2));
}

TEST_F(MidiTest, TheFileEndsOnceTheLastNoteHasRungOut) {
  HSTREAM stream = OpenFile(midi_);
  ASSERT_NE(stream, 0u);
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  Advance(kRate * 5);  // half a second of notes and at most three of ringing
  EXPECT_EQ(BASS_ChannelIsActive(stream), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
  auto mix = TakeCapture();
  // The fifth second must be fully silent.
  EXPECT_EQ(Peak(mix, kRate * 4, kRate * 5), 0.0f);
}

// A stream of bytes in memory, as a cloud file reaches the engine.
struct MemoryFile {
  // at is the next byte to read, shared by Read and Seek.
  std::vector<char> bytes;
  size_t at = 0;
  static void Close(void*) {}
  static QWORD Length(void* user) { return static_cast<MemoryFile*>(user)->bytes.size(); }
  static DWORD Read(void* buffer, DWORD length, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    if (f->at >= f->bytes.size()) return static_cast<DWORD>(-1);
    // Gives what is left when less than asked remains: asked 4096 with 100 left, it copies 100 and
    // at reaches the end.
    DWORD n = std::min<DWORD>(length, f->bytes.size() - f->at);
    std::memcpy(buffer, f->bytes.data() + f->at, n);
    f->at += n;
    return n;
  }
  static BOOL Seek(QWORD offset, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    // A seek to exactly the size is allowed and leaves nothing to read; a seek beyond the size
    // fails.
    if (offset > f->bytes.size()) return FALSE;
    f->at = offset;
    return TRUE;
  }
};

TEST_F(MidiTest, AStreamedMidiFileSoundsAsTheLocalOne) {
  auto local = MixFrom(0, kRate / 2);
  // The bytes are the same file the local render read; file must outlive the stream, which is
  // freed at the end of the test.
  MemoryFile file{ReadAll(midi_)};
  BASS_FILEPROCS procs{&MemoryFile::Close, &MemoryFile::Length, &MemoryFile::Read,
                       &MemoryFile::Seek};
  HSTREAM stream = BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, BASS_SAMPLE_FLOAT, &procs, &file);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  TakeCapture();
  Advance(kRate / 2);
  // The streamed render must equal the local one sample for sample.
  EXPECT_EQ(TakeCapture(), local);
  BASS_StreamFree(stream);
}

TEST_F(MidiTest, WhatIsNeitherAudioNorMidiStillFails) {
  auto junk = dir_.path() / "junk.mid";
  // Starts like a MIDI header but has nothing after it.
  std::ofstream(junk) << "MThd but nothing a MIDI file needs";
  EXPECT_EQ(OpenFile(junk), 0u);
  // The MIDI plug-in does not turn a failed open into another code: it stays FILEFORM.
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
}

}  // namespace
}  // namespace pellar::bassimpl::testing
