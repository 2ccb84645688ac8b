// Channels from generated files, a loopback HTTP server and custom streams; range playback.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "audioengine/bass/channel.h"
#include "audioengine/bass/registry.h"
#include "audioengine/output_fixture.h"
#include "fakes/http_server.h"

namespace pellar::bass::testing {
namespace {

using engine::Advance;
using engine::ReadAll;

// Copies a whole file into a string, so that it can be served as an HTTP body or wrapped by a
// memory stream.
std::string Bytes(const std::filesystem::path& path) {
  auto data = ReadAll(path);
  return {data.begin(), data.end()};
}

// A stream over bytes in memory, and the factory that makes it for "nimb://" sources.
class MemoryStream : public Streamer {
 public:
  // Takes the bytes by value and moves them in, so each stream has its own copy and its own read
  // position, which starts at 0.
  explicit MemoryStream(std::string data) : data_(std::move(data)) {}

  void Close() override { ++closes; }
  // An opened stream makes no further streams, so it never acts as a factory.
  std::shared_ptr<Streamer> Create(std::string_view) override { return nullptr; }
  uint64_t Length() override { return data_.size(); }
  // Records the largest buffer the engine asked for, which a test bounds. Returns -1 once the
  // position is at or past the end. Otherwise it copies what fits: with 10000 bytes left and a
  // 16384-byte buffer, it copies 10000.
  int32_t Read(std::span<std::byte> buffer) override {
    largest_read = std::max(largest_read.load(), buffer.size());
    if (pos_ >= data_.size()) return -1;
    size_t n = std::min(buffer.size(), data_.size() - pos_);
    std::memcpy(buffer.data(), data_.data() + pos_, n);
    pos_ += n;
    return static_cast<int32_t>(n);
  }
  // A seek to exactly the size is accepted, and the next read then gives -1. A seek beyond the
  // size is refused and leaves the position where it was.
  bool Seek(uint64_t offset) override {
    if (offset > data_.size()) return false;
    pos_ = offset;
    return true;
  }
  // Returns false for every source, so an opened stream is never chosen to serve one.
  bool SourceTypeMatcher(std::string_view) override { return false; }

  // Counts the Close calls, which the tests expect to be exactly one per stream, whether the
  // channel opened or not.
  std::atomic<int> closes{0};
  std::atomic<size_t> largest_read{0};

 private:
  std::string data_;
  size_t pos_ = 0;
};

class MemoryFactory : public Streamer {
 public:
  explicit MemoryFactory(std::string data) : data_(std::move(data)) {}
  void Close() override {}
  // A source ending in "/missing" yields no stream, which the tests use to reach the engine's
  // fallback. Any other source gets a new MemoryStream over the same bytes. That stream is kept in
  // `last`, so a test can inspect the stream the channel reads.
  std::shared_ptr<Streamer> Create(std::string_view source) override {
    if (source.ends_with("/missing")) return nullptr;
    last = std::make_shared<MemoryStream>(data_);
    return last;
  }
  // The factory holds no readable data of its own: its length is 0, reads give -1 and seeks fail.
  uint64_t Length() override { return 0; }
  int32_t Read(std::span<std::byte>) override { return -1; }
  bool Seek(uint64_t) override { return false; }
  bool SourceTypeMatcher(std::string_view source) override { return source.starts_with("nimb://"); }
  std::shared_ptr<MemoryStream> last;

 private:
  std::string data_;
};

class ChannelTest : public OutputTest {
 protected:
  // The output comes up first in OutputTest::SetUp. A loopback server is then started for each
  // test, and a failure to start ends the test with the server's message.
  void SetUp() override {
    OutputTest::SetUp();
    auto server = fakes::HttpServer::Start();
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
  }

  std::unique_ptr<fakes::HttpServer> server_;
};

TEST_F(ChannelTest, FileChannelOperations) {
  auto path = MakeTone(dir_, "тон 1.wav", 441, 2);  // a name that needs UTF-16
  auto channel = NewChannel(path.string());
  ASSERT_TRUE(channel) << channel.error().Message();
  ASSERT_TRUE(channel->IsValid());
  EXPECT_NEAR(channel->Duration().value(), 2.0, 0.01);
  EXPECT_EQ(channel->SampleRate(), kRate);
  EXPECT_GT(channel->Bitrate(), 0);
  EXPECT_FLOAT_EQ(channel->DownloadPercent().value(), 100);
  EXPECT_TRUE(channel->SetVolume(0.25f));
  EXPECT_FLOAT_EQ(channel->GetVolume().value(), 0.25f);
  EXPECT_EQ(channel->GetTags(0), "");

  EXPECT_TRUE(channel->Pause());  // stopped: nothing to pause, no error
  ASSERT_TRUE(channel->Play());
  EXPECT_EQ(channel->Status(), 1u);
  // Mixes 22050 frames, which is half a second at 44100 Hz, so the position moves from 0 to 0.5.
  Advance(kRate / 2);
  EXPECT_NEAR(channel->GetPosition().value(), 0.5, 0.01);
  ASSERT_TRUE(channel->Pause());
  EXPECT_EQ(channel->Status(), 3u);
  EXPECT_TRUE(channel->Pause());  // paused already: no error
  ASSERT_TRUE(channel->SetPosition(1.5));
  EXPECT_NEAR(channel->GetPosition().value(), 1.5, 0.01);

  // After the stop, each listed call fails with code 5, the same code an unknown handle gets in
  // RangeOnAFreedChannelFails, and the status falls to 0.
  ASSERT_TRUE(channel->Stop());  // the engine frees the channel
  for (auto error : {channel->Play().error(), channel->GetPosition().error(),
                     channel->Duration().error(), channel->DownloadPercent().error()})
    EXPECT_EQ(error.Code(), 5);
  EXPECT_EQ(channel->Status(), 0u);
}

TEST_F(ChannelTest, FailuresComeWithTheEngineError) {
  struct Case {
    std::string source;
    int code;
  } cases[] = {{(dir_ / "missing.wav").string(), 2},
               {"ftp://127.0.0.1:1/a.mp3", 0},  // kind 0 opens as a stream, which fails
               {"not a source", 0}};
  for (const Case& c : cases) {
    auto channel = NewChannel(c.source);
    ASSERT_FALSE(channel) << c.source;
    // Cases with code 0 check only that the open fails, since their code is not asserted.
    if (c.code) {
      EXPECT_EQ(channel.error().Code(), c.code) << c.source;
    }
  }
}

TEST_F(ChannelTest, DownloadPercentKeepsTheFirstFailure) {
  auto channel = NewChannel(MakeTone(dir_, "tone.wav", 441, 1).string());
  ASSERT_TRUE(channel);
  engine::ForceNextError(46);  // the end position "fails"; the buffered one then succeeds
  auto percent = channel->DownloadPercent();
  ASSERT_FALSE(percent);
  // The call reports the error of the first query that failed, even though a later query in the
  // same call succeeded.
  EXPECT_EQ(percent.error().Code(), 46);
}

TEST_F(ChannelTest, InternetStreams) {
  // Only "/tone.wav" is served, so the request for "/missing.wav" below must fail.
  server_->Handle(fakes::ServeFiles({{"/tone.wav", Bytes(MakeTone(dir_, "tone.wav", 441, 1))}}));
  auto channel = NewChannel(server_->url() + "/tone.wav");
  ASSERT_TRUE(channel) << channel.error().Message();
  EXPECT_NEAR(channel->Duration().value(), 1.0, 0.01);
  ASSERT_TRUE(channel->Play());
  // A quarter of a second is 11025 frames, so the position should read 0.25.
  Advance(kRate / 4);
  EXPECT_NEAR(channel->GetPosition().value(), 0.25, 0.01);
  auto percent = channel->DownloadPercent();
  ASSERT_TRUE(percent);
  EXPECT_GT(*percent, 0);

  auto missing = NewChannel(server_->url() + "/missing.wav");
  ASSERT_FALSE(missing);
}

TEST_F(ChannelTest, LiveStreamHasNoDuration) {
  auto mp3 = dir_ / "live.mp3";
  // Without a Xing header or an ID3v2 tag, the MP3 carries no frame count. Together with a body
  // sent without a length, the engine has no way to learn the duration.
  std::string make =
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=441:duration=3 "
      "-write_xing 0 -id3v2_version 0 '" +
      mp3.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  // One body without a length to every request, as a live radio sends it.
  server_->Handle([body = Bytes(mp3)](const fakes::HttpRequest&) {
    return fakes::HttpReply{
        .headers = {{"Content-Type", "audio/mpeg"}}, .body = body, .unsized = true};
  });
  auto channel = NewChannel(server_->url() + "/live");
  ASSERT_TRUE(channel) << channel.error().Message();
  auto duration = channel->Duration();
  // The message is evaluated only when the assertion fails, that is, when a duration was
  // unexpectedly returned, so it prints that duration.
  ASSERT_FALSE(duration) << *duration;
  EXPECT_EQ(duration.error().Code(), 37);
  EXPECT_EQ(duration.error().Message(), "requested data is not available");
}

TEST_F(ChannelTest, CustomStreamsAreClosedExactlyOnce) {
  auto factory = std::make_shared<MemoryFactory>(Bytes(MakeTone(dir_, "tone.flac", 441, 2)));
  Bind(nullptr, factory);
  // Records the count first, so the test can check that the channel's stream is gone from the
  // registry after the free.
  size_t registered = Streams().size();

  auto channel = NewChannel("nimb://track/abc_0123");
  ASSERT_TRUE(channel) << channel.error().Message();
  auto stream = factory->last;
  EXPECT_NEAR(channel->Duration().value(), 2.0, 0.01);
  ASSERT_TRUE(channel->Play());
  Advance(kRate);
  EXPECT_NEAR(channel->GetPosition().value(), 1.0, 0.01);
  // Over a second of playback, no single read asks for more than 16384 bytes.
  EXPECT_LE(stream->largest_read.load(), 16384u);
  const float percent = channel->DownloadPercent().value();  // how much was read so far
  EXPECT_GT(percent, 0);
  EXPECT_LE(percent, 100);
  ASSERT_TRUE(channel->Stop());
  // The output is freed to make every close run, and Init below brings it back for the rest of the
  // test.
  ASSERT_TRUE(Free());  // every close has run when the output is freed
  EXPECT_EQ(stream->closes, 1);
  EXPECT_EQ(Streams().size(), registered);
  ASSERT_TRUE(Init(1, kRate));

  // 4096 bytes of 'x' are not audio, so the open fails. The stream the factory made must still be
  // closed once and unregistered.
  auto garbage = std::make_shared<MemoryFactory>(std::string(4096, 'x'));
  Bind(nullptr, garbage);
  auto failed = NewChannel("nimb://track/garbage");
  ASSERT_FALSE(failed);
  ASSERT_TRUE(garbage->last);
  EXPECT_EQ(garbage->last->closes, 1);
  EXPECT_EQ(Streams().size(), registered);

  auto fallback = NewChannel("nimb://track/missing");  // no stream: opened as an address
  EXPECT_FALSE(fallback);
  Bind(nullptr, nullptr);
}

TEST_F(ChannelTest, RangePlaybackReportsItsSyncs) {
  struct Case {
    const char* name;
    double start, end;
    int frames;                   // mixed after Play
    std::vector<uint32_t> codes;  // in order of arrival
  } cases[] = {
      {"ToItsEnd", 1, 2, kRate * 3 / 2, {11, 9, 2}},
      {"ToTheSourceEnd", 2, 0, kRate * 3 / 2, {11, 9, 2}},
      {"EndNotAfterStart", 2, 1, kRate * 3 / 2, {11, 9, 2}},
  };
  auto path = MakeTone(dir_, "tone.wav", 441, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventLog log;
    // Each case gets a fresh log, and Bind replaces the previous case's handler.
    Bind(log.Handler(), nullptr);
    auto channel = NewChannel(path.string());
    ASSERT_TRUE(channel);
    // The last argument is the start again, and the position checked below must equal it.
    ASSERT_TRUE(CreateStreamFromRange(*channel, c.start, c.end, c.start));
    ASSERT_EQ(log.Codes(1), std::vector<uint32_t>{11});  // the move to the start
    EXPECT_NEAR(channel->GetPosition().value(), c.start, 0.01);
    ASSERT_TRUE(channel->Play());
    Advance(c.frames);
    EXPECT_EQ(log.Codes(c.codes.size()), c.codes);
    EXPECT_EQ(channel->Status(), 0u);  // stopped and freed at the range end
    EXPECT_EQ(channel->Play().error().Code(), 5);
  }
  Bind(nullptr, nullptr);
}

TEST_F(ChannelTest, RangeOnAFreedChannelFails) {
  // A handle that NewChannel never returned gets the same code 5 as a channel the engine has
  // freed.
  auto range = CreateStreamFromRange(Channel(12345), 0, 0, 0);
  ASSERT_FALSE(range);
  EXPECT_EQ(range.error().Code(), 5);
}

}  // namespace
}  // namespace pellar::bass::testing
