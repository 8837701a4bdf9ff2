// The choice of the seat's device and of the test tone's device, on scripted devices.
#include "engine/device_choice.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/fake_host.hpp"

namespace effects {
namespace {

using audio::SampleFormat;
using audio::fake::DeviceScript;
using audio::fake::simple_device;

// These are the two names the seat choice looks for. The cases below alter letter case or drop
// parts of them to show that matching is exact.
constexpr const char* kSeat = "Tarvik! Haptic Core";
constexpr const char* kDebug = "Debug Tarvik (Realtek(R) Audio)";

// A device whose name cannot be read: the script's name is reset to nothing.
DeviceScript unreadable_name(std::uint16_t channels) {
  DeviceScript script = simple_device("", channels);
  script.name.reset();
  return script;
}

// An empty list of supported configurations; the choices treat such a device as absent.
DeviceScript without_configs(std::string name, std::uint16_t channels) {
  DeviceScript script = simple_device(std::move(name), channels);
  script.configs = std::vector<audio::SupportedConfigRange>{};
  return script;
}

struct SeatCase {
  const char* name;
  std::vector<DeviceScript> devices;
  // Expected choice: the index of the device, its layout and the seat's device name; nothing for
  // "No matching device found".
  std::optional<std::size_t> device;
  // The layout and device_name are only checked when device is set.
  SeatLayout layout = SeatLayout::EightChannelSeat;
  std::string device_name;
};

// The first device whose name matches decides. The seat name with 8 channels gives
// EightChannelSeat, and the debug name gives HeadPhones unless it has 8 channels. A seat-named
// device with 2 channels ends the search with no seat, even when an 8-channel one follows.
const SeatCase kSeatCases[] = {
    {"TheEightChannelMakerDeviceAfterAnotherIsTheSeat",
     {simple_device("Speakers (Realtek(R) Audio)", 2), simple_device(kSeat, 8)},
     1,
     SeatLayout::EightChannelSeat,
     kSeat},
    {"TheMakerDeviceWithTwoChannelsAndNoDebugDeviceIsNoSeat",
     {simple_device("Speakers", 2), simple_device(kSeat, 2)},
     std::nullopt},
    {"TheDebugDeviceAloneIsTakenAsHeadPhones",
     {simple_device("Speakers", 2), simple_device(kDebug, 2)},
     1,
     SeatLayout::HeadPhones,
     kDebug},
    {"ADebugDeviceListedFirstWinsOverTheSeat",
     {simple_device(kDebug, 2), simple_device(kSeat, 8)},
     0,
     SeatLayout::HeadPhones,
     kDebug},
    {"TheMakerWordInLowerCaseDoesNotCount", {simple_device("tarvik haptic core", 8)}, std::nullopt},
    {"ADeviceWithoutConfigurationsIsInvisible",
     {without_configs(kSeat, 8), simple_device(kDebug, 2)},
     1,
     SeatLayout::HeadPhones,
     kDebug},
    {"UnreadableNamesAreSkipped",
     {unreadable_name(8), simple_device(kSeat, 8)},
     1,
     SeatLayout::EightChannelSeat,
     kSeat},
    {"OnlyTheFirstDeviceOfTheSeatNameIsTried",
     {simple_device(kSeat, 2), simple_device(kSeat, 8)},
     std::nullopt},
    {"ADebugNamedDeviceWithEightChannelsIsAnEightChannelSeat",
     {simple_device(kDebug, 8)},
     0,
     SeatLayout::EightChannelSeat,
     kDebug},
    {"ADeviceNamedOnlyPartlyLikeTheDebugDeviceIsNotIt", {simple_device("Debug Tarvik", 2)}, std::nullopt},
    {"NoDevices", {}, std::nullopt},
};

class SeatChoice : public ::testing::TestWithParam<SeatCase> {};

TEST_P(SeatChoice, PicksTheExpectedDeviceAndLayout) {
  const SeatCase& c = GetParam();
  audio::fake::FakeHost host;
  std::vector<std::shared_ptr<audio::fake::FakeDevice>> devices;
  for (const auto& script : c.devices) {
    devices.push_back(host.add_device(script));
  }
  const auto chosen = choose_seat_device(host);
  if (!c.device) {
    // The seat's name is streamed only if a device was chosen when none should be.
    ASSERT_FALSE(chosen.has_value()) << chosen->seat.device_name;
    EXPECT_EQ(chosen.error().display(), "NoDeviceFoundError: No matching device found");
    return;
  }
  ASSERT_TRUE(chosen.has_value()) << chosen.error().display();
  EXPECT_EQ(chosen->device, devices[*c.device]);
  EXPECT_EQ(chosen->seat, (Seat{c.layout, c.device_name}));
  // The chosen configuration is the device's default configuration, not one of its ranges.
  EXPECT_EQ(chosen->config, *c.devices[*c.device].default_config);
}

INSTANTIATE_TEST_SUITE_P(DeviceChoice, SeatChoice, ::testing::ValuesIn(kSeatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed device listing yields the same NoDeviceFoundError as finding no match.
TEST(DeviceChoice, AHostThatCannotListDevicesFindsNoSeat) {
  audio::fake::FakeHost host;
  host.add_device(simple_device(kSeat, 8));
  host.fail_enumeration(true);
  const auto chosen = choose_seat_device(host);
  ASSERT_FALSE(chosen.has_value());
  EXPECT_EQ(chosen.error().debug_text(), "NoDeviceFoundError { message: \"No matching device found\" }");
}

// A seat-named device without a readable default configuration is dropped, and the search goes on
// to the debug device.
TEST(DeviceChoice, AnUnreadableDefaultConfigurationRejectsTheCandidate) {
  audio::fake::FakeHost host;
  DeviceScript seat = simple_device(kSeat, 8);
  seat.default_config.reset();
  host.add_device(seat);
  auto debug = host.add_device(simple_device(kDebug, 2));
  const auto chosen = choose_seat_device(host);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->device, debug);
  EXPECT_EQ(chosen->seat.layout, SeatLayout::HeadPhones);
}

// This device gets the given ranges and a default of 8 channels at 48 kHz in I32.
// choose_test_device is judged on the ranges, while the default is there for the seat choice.
DeviceScript core_with(std::vector<audio::SupportedConfigRange> ranges, const char* name = kSeat) {
  DeviceScript script;
  script.name = name;
  script.configs = std::move(ranges);
  script.default_config = audio::SupportedConfig{8, 48'000, std::nullopt, SampleFormat::I32};
  return script;
}

struct TestCase {
  const char* name;
  std::vector<DeviceScript> devices;
  bool fail_enumeration = false;
  // An empty string means a device is expected to be chosen.
  std::string error;       // empty: chosen
  std::string printed;     // the "samplfmt: " line, or nothing
  // As the first case shows, this is the range's maximum: 96,000 for a range of 44,100 to 96,000.
  std::uint32_t rate = 0;  // of the chosen configuration
};

const TestCase kTestCases[] = {
    {"AnI32EightChannelRangeQualifiesEvenWithALaterFloatOne",
     {simple_device("Speakers", 2), core_with({{2, 48'000, 48'000, std::nullopt, SampleFormat::F32},
                                               {8, 44'100, 96'000, std::nullopt, SampleFormat::I32},
                                               {8, 48'000, 48'000, std::nullopt, SampleFormat::F32}})},
     false,
     "",
     "samplfmt: I32\n",
     96'000},
    {"AFloatFirstEightChannelRangeIsRefused",
     {core_with({{8, 48'000, 48'000, std::nullopt, SampleFormat::F32},
                 {8, 48'000, 48'000, std::nullopt, SampleFormat::I32}})},
     false,
     "Unsupported sample format",
     "samplfmt: F32\n"},
    {"NoEightChannelRange",
     {core_with({{2, 48'000, 48'000, std::nullopt, SampleFormat::I32}})},
     false,
     "No 8-channel configuration found",
     ""},
    {"NoHapticCore",
     {simple_device(kDebug, 2), simple_device("Tarvik Haptic Core", 8)},
     false,
     "No output device available",
     ""},
    {"ACoreWithoutConfigurationsIsInvisible",
     {without_configs(kSeat, 8)},
     false,
     "No output device available",
     ""},
    {"ADeviceListThatCannotBeRead", {simple_device(kSeat, 8)}, true, "No Device", ""},
};

class TestDeviceChoice : public ::testing::TestWithParam<TestCase> {};

TEST_P(TestDeviceChoice, QualifiesTheHapticCoreByItsFirstEightChannelRange) {
  const TestCase& c = GetParam();
  audio::fake::FakeHost host;
  for (const auto& script : c.devices) {
    host.add_device(script);
  }
  host.fail_enumeration(c.fail_enumeration);
  ::testing::internal::CaptureStdout();
  const auto chosen = choose_test_device(host);
  // The printed format belongs to the first 8-channel range. It is printed even when that format
  // is refused, as in the F32 case.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
  if (!c.error.empty()) {
    ASSERT_FALSE(chosen.has_value());
    // Only the first 8-channel range counts: an F32 range ahead of an I32 one fails with
    // "Unsupported sample format".
    EXPECT_EQ(chosen.error(), c.error);
    return;
  }
  ASSERT_TRUE(chosen.has_value()) << chosen.error();
  EXPECT_EQ(chosen->config, (audio::StreamConfig{8, c.rate, std::nullopt}));
  // The chosen device must carry the seat name; other devices, the debug one included, are never
  // chosen here.
  EXPECT_EQ(chosen->device->name().value_or(""), kSeat);
}

INSTANTIATE_TEST_SUITE_P(DeviceChoice, TestDeviceChoice, ::testing::ValuesIn(kTestCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace effects
