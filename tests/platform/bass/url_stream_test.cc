// Internet streams from a loopback server: playback, the icy scheme, refused sources.

#include "engine_fixture.h"
#include "fakes/http_server.h"

namespace pellar::bassimpl::testing {
namespace {

constexpr DWORD kUrlFlags = 0x00040100;  // free when done, float

class UrlStreamTest : public EngineTest {
 protected:
  // Each test gets its own freshly started loopback server, and a failed start ends the test with
  // the server's error message so server_ is never left null.
  void SetUp() override {
    EngineTest::SetUp();
    auto server = fakes::HttpServer::Start();
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
  }
  // The loopback server's address of `path`, under `scheme`.
  std::string Url(const std::string& path, const std::string& scheme = "http") const {
    // No separator is inserted between host and path, so every path passed here must begin with a
    // slash.
    return scheme + "://" + server_->host() + path;
  }

  std::unique_ptr<fakes::HttpServer> server_;
};

// The range constructor copies every byte, including zero bytes, so binary WAV data survives the
// trip into the server's string body.
std::string Text(const std::vector<char>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST_F(UrlStreamTest, PlaysHttpAndIcyAddresses) {
  std::string tone = Text(ReadAll(MakeTone(dir_, "tone.wav", 441, 1)));
  server_->Handle(fakes::ServeFiles({{"/tone.wav", tone}}));
  for (const char* scheme : {"http", "ICY"}) {
    HSTREAM stream =
        BASS_StreamCreateURL(Url("/tone.wav", scheme).c_str(), 0, kUrlFlags, nullptr, nullptr);
    ASSERT_NE(stream, 0u) << scheme << " " << BASS_ErrorGetCode();
    // The decoded length is one second of float stereo frames, while the end file position is the
    // size in bytes of the served file itself.
    EXPECT_EQ(BASS_ChannelGetLength(stream, BASS_POS_BYTE), kRate * kFloatStereoFrame);
    EXPECT_EQ(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END), tone.size());
    ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
    // Discards whatever was captured before playback started, so the count below covers only the
    // half second advanced next.
    TakeCapture();
    Advance(kRate / 2);
    EXPECT_NEAR(ZeroCrossings(TakeCapture(), 0, kRate / 2), 441, 2) << scheme;
    // Half a second into playback, the download must already be past the middle of the file and
    // can never exceed its size.
    QWORD fetched = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER);
    EXPECT_GT(fetched, tone.size() / 2);
    EXPECT_LE(fetched, tone.size());
    // A seek asks the server for a range.
    ASSERT_TRUE(BASS_ChannelSetPosition(stream, kRate / 4 * kFloatStereoFrame, BASS_POS_BYTE));
    Advance(kRate / 4);
    EXPECT_EQ(BASS_ChannelGetPosition(stream, BASS_POS_BYTE), kRate / 2 * kFloatStereoFrame);
    EXPECT_NEAR(ZeroCrossings(TakeCapture(), 0, kRate / 4), 220, 2);
    // Stopping here keeps the next scheme's stream out of this capture.
    ASSERT_TRUE(BASS_ChannelStop(stream));
  }
}

TEST_F(UrlStreamTest, AStationsPlaylistPlaysItsFirstNetworkEntry) {
  auto local = MakeTone(dir_, "local.wav", 441, 1);
  server_->Handle(fakes::ServeFiles({
      {"/tone.wav", Text(ReadAll(MakeTone(dir_, "tone.wav", 441, 1)))},
      {"/radio.pls", "[playlist]\nNumberOfEntries=1\nFile1=" + Url("/tone.wav") + "\n"},
      {"/radio.m3u", "#EXTM3U\n#EXTINF:-1,Radio\n" + Url("/tone.wav", "icy") + "\n"},
      {"/local.m3u", "file://" + local.string() + "\n"},
  }));
  // A nonzero setting lets a URL stream follow a playlist; the reset to 0 below makes the same
  // .pls fail with FILEFORM.
  BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 2);
  for (const char* list : {"/radio.pls", "/radio.m3u"}) {
    HSTREAM stream = BASS_StreamCreateURL(Url(list).c_str(), 0, kUrlFlags, nullptr, nullptr);
    ASSERT_NE(stream, 0u) << list << " " << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_ChannelGetLength(stream, BASS_POS_BYTE), kRate * kFloatStereoFrame);
    EXPECT_TRUE(BASS_StreamFree(stream));
  }
  // A playlist whose only entry is a local file is rejected as an unknown format instead of
  // opening that file.
  EXPECT_EQ(BASS_StreamCreateURL(Url("/local.m3u").c_str(), 0, kUrlFlags, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
  BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 0);
  EXPECT_EQ(BASS_StreamCreateURL(Url("/radio.pls").c_str(), 0, kUrlFlags, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
}

TEST_F(UrlStreamTest, RefusesLocalSourcesAndReportsNetworkFailures) {
  auto local = MakeTone(dir_, "local.wav", 441, 1);
  std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile://" + local.string() +
                         "\n#EXT-X-ENDLIST\n";
  server_->Handle(fakes::ServeFiles({{"/list.m3u8", playlist}}));
  struct Case {
    std::string url;
    int code;
  };
  // Non-network sources fail with FILEOPEN before any connection is made, while a missing resource
  // and a closed port both report NONET.
  const Case cases[] = {
      {"file://" + local.string(), BASS_ERROR_FILEOPEN}, {"pipe:0", BASS_ERROR_FILEOPEN},
      {"ftp://127.0.0.1/tone.wav", BASS_ERROR_FILEOPEN}, {Url("/missing.wav"), BASS_ERROR_NONET},
      {"http://127.0.0.1:1/tone.wav", BASS_ERROR_NONET},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BASS_StreamCreateURL(c.url.c_str(), 0, kUrlFlags, nullptr, nullptr), 0u) << c.url;
    EXPECT_EQ(BASS_ErrorGetCode(), c.code) << c.url;
  }
  EXPECT_EQ(BASS_StreamCreateURL(Url("/list.m3u8").c_str(), 0, kUrlFlags, nullptr, nullptr), 0u)
      << "a playlist on the network never opens a local file";
  // Only the presence of an error is checked here, not which code.
  EXPECT_NE(BASS_ErrorGetCode(), BASS_OK);
}

}  // namespace
}  // namespace pellar::bassimpl::testing
