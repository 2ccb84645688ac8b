/*
 * Checks how the device manager lists the engine's virtual output devices, numbered from 1 in list
 * order, and marks the default, current and jack-connected ones. It also checks which device the
 * engine starts on, its fallback to device 0 when no device is marked default, output switching,
 * and names given in a legacy charset. Each test describes its devices as semicolon-separated
 * entries, after freeing any output. The manual clock keeps mixing under the test's control, and
 * TearDown frees the output so the next test can change the devices.
 */
#include "audioengine/device/manager.h"

#include <gtest/gtest.h>

#include <thread>

#include "audioengine/bass/channel.h"
#include "audioengine/output_fixture.h"
#include "audioengine/player.h"
#include "lib/encoding/encoding.h"
#include "lib/encoding/legacy_text.h"

namespace pellar::device {
namespace {

namespace engine = pellar::bassimpl::testing;

class ManagerTest : public ::testing::Test {
 protected:
  // Uses the manual clock, so nothing is mixed unless a test asks for it.
  void SetUp() override { engine::UseClock(bassimpl::ClockMode::kManual); }
  void TearDown() override { (void)bass::Free(); }

  // Frees any output first: the virtual devices can only change while none is initialised.
  static void UseDevices(const std::string& list) {
    (void)bass::Free();
    engine::UseVirtualDevices(list);
  }
};

TEST_F(ManagerTest, StartsOnTheDefaultDeviceAndListsInIndexOrder) {
  // Phones comes second and is marked default, so it gets index 2 and is current as soon as the
  // manager starts.
  UseDevices("Speakers:speakers;Phones:headphones:default");
  Manager manager = Manager::NewManager();
  auto list = manager.DeviceList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].bass_device_index, 1);
  EXPECT_EQ(list[0].name, "Speakers");
  EXPECT_FALSE(list[0].is_system_default || list[0].is_current || list[0].has_jack);
  EXPECT_EQ(list[1].bass_device_index, 2);
  EXPECT_TRUE(list[1].is_system_default && list[1].is_current && list[1].IsJackConnected());
  // A virtual device reports a sample rate of 0.
  EXPECT_EQ(list[1].sample_rate, 0u);
  EXPECT_EQ(manager.CurrentOutputDevice().value().bass_device_index, 2);
  EXPECT_EQ(manager.DefaultOutputDevice().value().name, "Phones");
}

// Start-up looks for the outputs on a thread of its own before the engine starts: the look
// starts no output, and the engine then starts on the default one.
TEST_F(ManagerTest, AnEarlierLookForTheOutputsLeavesTheStartToTheDefault) {
  UseDevices("Speakers:speakers;Phones:headphones:default");
  // The lookup runs on its own thread and is joined. Afterwards the engine reports
  // BASS_ERROR_INIT, meaning no output was started.
  std::thread(audioengine::LookForOutputs).join();
  EXPECT_EQ(bass::GetCurrentDevice().error().Code(), BASS_ERROR_INIT);
  Manager manager = Manager::NewManager();
  EXPECT_EQ(manager.CurrentOutputDevice().value().name, "Phones");
}

TEST_F(ManagerTest, FallsBackToTheNoSoundDevice) {
  // With no device marked default, the engine starts on device 0, and asking for the default
  // fails.
  UseDevices("Speakers:speakers;Phones:headphones");
  Manager manager = Manager::NewManager();
  EXPECT_EQ(bass::GetCurrentDevice().value(), 0);
  auto fallback = manager.DefaultOutputDevice();
  ASSERT_FALSE(fallback);
  EXPECT_EQ(fallback.error().Message(), "illegal device number");
  EXPECT_EQ(manager.DeviceList().size(), 2u);  // device 0 is never listed
}

TEST_F(ManagerTest, PastTheLastDeviceThereIsNoneAndNoLine) {
  UseDevices("Speakers:speakers:default");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(NewDevice(2));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  auto none = NewDevice(1);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->is_current);  // no output initialised
}

TEST_F(ManagerTest, SwitchesTheOutput) {
  UseDevices("Speakers:speakers:default;Phones:headphones");
  Manager manager = Manager::NewManager();
  engine::TempDir dir;
  auto channel = bass::NewChannel(engine::MakeTone(dir, "tone.wav", 441, 1).string());
  ASSERT_TRUE(channel);

  auto current = manager.CurrentOutputDevice().value();
  ASSERT_TRUE(manager.SetOutputDevice(current));  // the current device: nothing happens
  EXPECT_TRUE(channel->Play());

  auto phones = manager.DeviceList().at(1);
  ASSERT_TRUE(manager.SetOutputDevice(phones));
  EXPECT_EQ(manager.CurrentOutputDevice().value().name, "Phones");
  EXPECT_EQ(channel->Play().error().Code(), 5);  // the old output's channels went with it
  auto list = manager.DeviceList();
  EXPECT_FALSE(list[0].is_current);
  EXPECT_TRUE(list[1].is_current);

  // Index 9 matches neither device, and the switch fails with code 23.
  auto missing = manager.SetOutputDevice(Device{.bass_device_index = 9});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Code(), 23);
}

TEST_F(ManagerTest, DeviceNamesInALegacyCharsetAreDecoded) {
  encoding::Init({"en-US", "ru-RU"});
  std::string name = pellar::testing::kRussian;
  std::erase_if(name, [](char c) { return c == ',' || c == '.'; });
  // The device name is given as CP1251 bytes. With ru-RU among the locales, the manager must
  // return the original UTF-8 name.
  UseDevices(pellar::testing::Iconv(name, "CP1251") + ":speakers:default");
  Manager manager = Manager::NewManager();
  EXPECT_EQ(manager.DeviceList().at(0).name, name);
}

}  // namespace
}  // namespace pellar::device
