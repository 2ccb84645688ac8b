// The engine object, errors, source kinds, plug-ins and devices of the binding.

#include <gtest/gtest.h>

#include "audioengine/bass/channel.h"
#include "audioengine/bass/devices.h"
#include "audioengine/bass/native.h"
#include "audioengine/output_fixture.h"

namespace pellar::bass::testing {
namespace {

class ClaimingFactory : public Streamer {
 public:
  void Close() override {}
  std::shared_ptr<Streamer> Create(std::string_view) override { return nullptr; }
  uint64_t Length() override { return 0; }
  int32_t Read(std::span<std::byte>) override { return -1; }
  bool Seek(uint64_t) override { return false; }
  bool SourceTypeMatcher(std::string_view source) override {
    return source.starts_with("nimb://") || source.starts_with("http://claimed");
  }
};

TEST(ErrorTest, CodesGiveTheTableMessages) {
  struct Case {
    int code;
    std::string_view message;  // empty: no error
  } cases[] = {{0, ""},
               {2, "can't open the file"},
               {5, "invalid handle"},
               {14, "already initialized/paused/whatever"},
               {23, "illegal device number"},
               {37, "requested data is not available"},
               {46, "the device is busy"},
               {-1, "some other mystery problem"},
               {47, ""},
               {11, ""}};
  for (const Case& c : cases) {
    // Code 0 forces nothing, so LastError must then report no error.
    if (c.code != 0) engine::ForceNextError(c.code);
    // Any successful call serves here; it must still return true while a code is forced, and
    // LastError then reads that code.
    ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_UNICODE, 1));
    auto error = LastError();
    // 0, 47 and 11 have no message, so LastError reports nothing for them.
    if (c.message.empty()) {
      EXPECT_FALSE(error) << c.code;
      continue;
    }
    ASSERT_TRUE(error) << c.code;
    EXPECT_EQ(error->Code(), c.code);
    EXPECT_EQ(error->Message(), c.message);
  }
  int rows = 0;
  // Counts the codes from -1 to 99 that have a message; the table must hold exactly 36.
  for (int code = -1; code < 100; ++code) rows += !MessageOf(code).empty();
  EXPECT_EQ(rows, 36);
}

TEST(SourceTypeTest, KindsOfSources) {
  struct Case {
    std::string_view source;
    SourceType unbound, bound;
  } cases[] = {
      {"/music/a.flac", sourceTypeFile, sourceTypeFile},
      {"C:\\Music\\a.mp3", sourceTypeFile, sourceTypeFile},
      {"C:\\Music\\", sourceTypeFile, sourceTypeFile},
      {"/music/", sourceTypeNone, sourceTypeNone},
      {"/", sourceTypeNone, sourceTypeNone},
      {"C:\\", sourceTypeNone, sourceTypeNone},
      {"C:/Music/a.mp3", sourceTypeNone, sourceTypeNone},
      {"http://radio.example/live", sourceTypeStream, sourceTypeStream},
      {"HTTPS://radio.example/live", sourceTypeStream, sourceTypeStream},
      {"Icy://radio.example:8000", sourceTypeStream, sourceTypeStream},
      {"ftp://files.example/a.mp3", sourceTypeNone, sourceTypeNone},
      {"nimb://track/abc_0123", sourceTypeNone, sourceTypeCustomStream},
      {"http://claimed/x", sourceTypeStream, sourceTypeCustomStream},
  };
  // With no factory bound, only the built-in rules apply. The cases show that schemes match in any
  // case, that a Windows path ending in a backslash still counts as a file while a Unix one ending
  // in a slash does not, and that forward slashes after a drive letter match nothing.
  Bind(nullptr, nullptr);
  for (const Case& c : cases) EXPECT_EQ(SourceTypeResolve(c.source), c.unbound) << c.source;
  Bind(nullptr, std::make_shared<ClaimingFactory>());
  for (const Case& c : cases) EXPECT_EQ(SourceTypeResolve(c.source), c.bound) << c.source;
  // Unbinds again so that later tests do not inherit the claiming factory.
  Bind(nullptr, nullptr);
}

TEST(PluginTest, LoadsTheFormatsTheEngineDecodesAndFailsTheOthers) {
  EXPECT_TRUE(PluginLoad("libbassflac.so"));
  EXPECT_TRUE(PluginLoad("libbassmidi.so"));
  auto other = PluginLoad("libbassnothing.so");
  ASSERT_FALSE(other);
  // Code 2 is the table's "can't open the file".
  EXPECT_EQ(other.error().Code(), 2);
}

class EngineObjectTest : public OutputTest {};

TEST_F(EngineObjectTest, InitReplacesTheEngineObjectWithAnEmptyOne) {
  EventLog log;
  Bind(log.Handler(), std::make_shared<ClaimingFactory>());
  auto bound = Engine();
  ASSERT_TRUE(bound && bound->event_handler && bound->streamer);

  ASSERT_TRUE(Init(2, kRate));  // the running output is stopped and freed first
  auto fresh = Engine();
  ASSERT_TRUE(fresh);
  // A new object replaces the old one; the old one is not cleared in place.
  EXPECT_NE(fresh, bound);
  EXPECT_FALSE(fresh->event_handler);
  EXPECT_FALSE(fresh->streamer);
  // The device passed to Init becomes the current one.
  EXPECT_EQ(GetCurrentDevice().value(), 2);

  bassSync(0, 7, 0, const_cast<DWORD*>(&bassCodeTrackEnd));  // before the engine binds: dropped
  Bind(log.Handler(), nullptr);
  bassSync(0, 7, 1, const_cast<DWORD*>(&bassCodeStall));
  auto codes = log.Codes(1);
  // Only the stall raised after binding reaches the log, as code 6; the earlier track end left no
  // trace.
  ASSERT_EQ(codes, std::vector<uint32_t>{6});
}

TEST_F(EngineObjectTest, AnOutputAlreadyInitialisedGivesCode14) {
  // The fixture has already initialised device 1, so a second init fails with code 14.
  EXPECT_FALSE(BASS_Init(1, kRate, 0x8100, nullptr, nullptr));
  auto error = LastError();
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->Is(14));
  // The initialised device can be selected; device 2 was never initialised and gives code 8.
  EXPECT_TRUE(SetDevice(1));
  auto other = SetDevice(2);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Code(), 8);
}

TEST_F(EngineObjectTest, SyncsAndRebindingRaceFree) {
  // The engine's threads read the object while the player rebinds it; both fields always
  // belong to one binding.
  std::atomic<bool> done{false};
  // Reads the engine object and fires syncs while the main thread rebinds it 2000 times; every
  // sync must reach a handler from one complete binding or none.
  std::thread reader([&] {
    while (!done) {
      auto engine = Engine();
      if (engine && engine->event_handler) {
        // A handler without a streamer would mean the two fields came from different bindings.
        EXPECT_TRUE(engine->streamer);
      }
      bassSync(0, 1, 0, const_cast<DWORD*>(&bassCodeStall));
    }
  });
  for (int i = 0; i < 2000; ++i)
    Bind([](uint32_t, uint32_t, uint32_t) {}, std::make_shared<ClaimingFactory>());
  done = true;
  reader.join();
}

class DeviceInfoTest : public OutputTest {};

TEST_F(DeviceInfoTest, DescribesTheVirtualDevices) {
  auto list = GetDeviceInfoList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].device_index, 1);
  EXPECT_EQ(list[0].name, "Speakers");
  EXPECT_TRUE(list[0].enabled && list[0].is_default && list[0].initialized);
  EXPECT_FALSE(list[0].has_jack);
  EXPECT_EQ(list[1].name, "Phones");
  EXPECT_TRUE(list[1].has_jack);
  EXPECT_FALSE(list[1].is_default || list[1].initialized);

  // There are only two devices, so index 3 gives code 23, "illegal device number".
  auto past = GetDeviceInfo(3);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().Code(), 23);
  EXPECT_EQ(GetDefaultDeviceInfo().value().device_index, 1);
}

TEST(DeviceTypeTest, OnlyHeadphonesAndHeadsetsHaveAJack) {
  // Each entry is a name, a type and an optional "default" flag; only the headphones and headset
  // types have a jack.
  engine::UseVirtualDevices("S:speakers;L:line:default;P:headphones;H:headset");
  std::vector<bool> jacks;
  for (const DeviceInfo& d : GetDeviceInfoList()) jacks.push_back(d.has_jack);
  EXPECT_EQ(jacks, (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(GetDefaultDeviceInfo().value().name, "L");

  // No entry is marked default, so the search runs past the last device.
  engine::UseVirtualDevices("S:speakers;P:headphones");
  auto none = GetDefaultDeviceInfo();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Code(), 23);  // the search ran past the last device
}

}  // namespace
}  // namespace pellar::bass::testing
