// Devices, initialisation, configuration, plug-ins and error codes.

#include <string>

#include "engine_fixture.h"

namespace pellar::bassimpl::testing {
namespace {

// Each test starts uninitialised on the manual clock with three virtual devices, given as
// name:type entries with "default" marking the default. TearDown frees whatever output a test
// left, and ignores the failure when none is left.
class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseClock(ClockMode::kManual);
    UseVirtualDevices("Speakers:speakers:default;Phones:headphones;Desk:line");
  }
  void TearDown() override { BASS_Free(); }
};

// Index 0 is the no-sound device; the virtual devices follow from 1 in the order the string gives
// them.
TEST_F(DevicesTest, ListsNoSoundThenVirtualDevicesAndStopsPastTheLast) {
  struct Case {
    DWORD index;
    std::string name;
    DWORD flags;
  };
  const Case cases[] = {
      {0, "No sound", BASS_DEVICE_ENABLED},
      {1, "Speakers", BASS_DEVICE_ENABLED | BASS_DEVICE_DEFAULT | BASS_DEVICE_TYPE_SPEAKERS},
      {2, "Phones", BASS_DEVICE_ENABLED | BASS_DEVICE_TYPE_HEADPHONES},
      {3, "Desk", BASS_DEVICE_ENABLED | BASS_DEVICE_TYPE_LINE},
  };
  for (const Case& c : cases) {
    BASS_DEVICEINFO info{};
    ASSERT_TRUE(BASS_GetDeviceInfo(c.index, &info)) << c.index;
    // A successful call sets the error code to BASS_OK.
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.flags, c.flags) << c.index;
  }
  BASS_DEVICEINFO info{};
  // The index one past the last fails with BASS_ERROR_DEVICE, which is what ends a loop over the
  // devices.
  EXPECT_FALSE(BASS_GetDeviceInfo(4, &info));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
}

TEST_F(DevicesTest, InitMarksTheDeviceAndRefusesASecondInit) {
  // Index 9 does not exist, so it fails with DEVICE and leaves no device current.
  EXPECT_FALSE(BASS_Init(9, kRate, 0x8100, nullptr, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
  // With nothing initialised, GetDevice returns −1 and sets INIT.
  EXPECT_EQ(BASS_GetDevice(), static_cast<DWORD>(-1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);

  ASSERT_TRUE(BASS_Init(2, kRate, 0x8100, nullptr, nullptr));
  // A second init of the same device fails with ALREADY and leaves the first one in place.
  EXPECT_FALSE(BASS_Init(2, kRate, 0x8100, nullptr, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
  EXPECT_EQ(BASS_GetDevice(), 2u);
  EXPECT_TRUE(BASS_SetDevice(2));
  // An existing device that is not initialised gives INIT, and an index that does not exist gives
  // DEVICE.
  EXPECT_FALSE(BASS_SetDevice(1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  EXPECT_FALSE(BASS_SetDevice(40));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
  BASS_DEVICEINFO info{};
  ASSERT_TRUE(BASS_GetDeviceInfo(2, &info));
  // Only the initialised device carries the INIT flag.
  EXPECT_TRUE(info.flags & BASS_DEVICE_INIT);
  ASSERT_TRUE(BASS_GetDeviceInfo(1, &info));
  EXPECT_FALSE(info.flags & BASS_DEVICE_INIT);

  EXPECT_TRUE(BASS_Stop());
  EXPECT_TRUE(BASS_Start());
  EXPECT_TRUE(BASS_Free());
  // A second Free with nothing initialised fails with INIT.
  EXPECT_FALSE(BASS_Free());
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  // After a Free, device 0 (no sound) can be initialised too.
  EXPECT_TRUE(BASS_Init(0, kRate, 0x8100, nullptr, nullptr)) << "the no-sound device";
}

TEST_F(DevicesTest, ConfigurationAndTheFloatProbe) {
  EXPECT_TRUE(BASS_SetConfig(BASS_CONFIG_UNICODE, 1));
  EXPECT_TRUE(BASS_SetConfig(BASS_CONFIG_DEV_DEFAULT, 0));
  EXPECT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 2));
  // A nonzero value means float samples are supported.
  EXPECT_NE(BASS_GetConfig(BASS_CONFIG_FLOAT), 0u);

  // Creating a stream before any init fails with INIT.
  EXPECT_EQ(BASS_StreamCreate(kRate, 1, BASS_SAMPLE_FLOAT, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  ASSERT_TRUE(BASS_Init(1, kRate, 0x8100, nullptr, nullptr));
  HSTREAM probe = BASS_StreamCreate(kRate, 1, BASS_SAMPLE_FLOAT, nullptr, nullptr);
  ASSERT_NE(probe, 0u);
  EXPECT_TRUE(BASS_StreamFree(probe));
  // A handle that was freed is unknown afterwards: the second free fails with HANDLE.
  EXPECT_FALSE(BASS_StreamFree(probe));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST_F(DevicesTest, PluginsOfDecodedFormatsLoadAndOthersDoNot) {
  // Plug-ins load by bare file name or by a full path.
  EXPECT_NE(BASS_PluginLoad("libbassflac.so", 0), 0u);
  EXPECT_NE(BASS_PluginLoad("libbass_aac.so", 0), 0u);
  EXPECT_NE(BASS_PluginLoad("/usr/lib/libbassmidi.so", 0), 0u) << "MIDI through FluidSynth";
  // An unknown plug-in fails with FILEOPEN.
  EXPECT_EQ(BASS_PluginLoad("libbassnothing.so", 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
}

TEST_F(DevicesTest, AForcedCodeReplacesTheNextSuccessOnce) {
  // The call still succeeds, but it reports the forced code, and only once: the next call reports
  // 0.
  ForceNextError(47);
  EXPECT_TRUE(BASS_SetConfig(BASS_CONFIG_UNICODE, 1));
  EXPECT_EQ(BASS_ErrorGetCode(), 47);
  EXPECT_TRUE(BASS_SetConfig(BASS_CONFIG_UNICODE, 1));
  EXPECT_EQ(BASS_ErrorGetCode(), 0);
}

TEST_F(DevicesTest, EachThreadKeepsItsOwnError) {
  // Sets DEVICE on this thread only.
  EXPECT_FALSE(BASS_SetDevice(40));
  int other = -1;
  std::thread([&] {
    BASS_GetConfig(BASS_CONFIG_FLOAT);
    other = BASS_ErrorGetCode();
  }).join();
  // The other thread's successful call reports 0 there and does not clear this thread's code.
  EXPECT_EQ(other, 0);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
}

}  // namespace
}  // namespace pellar::bassimpl::testing
