/*
 * Tests FakeHost and its devices and streams: listing order and scripted properties, scripted read
 * and build failures, default device choice, streams that run their data callback only when pulled
 * while playing, and unplug and replug with their error reporting. Devices are described by a
 * DeviceScript and added with add_device, which returns the device; last_stream gives the stream a
 * device built last so tests can pull it by hand.
 */
#include "audio/fake_host.hpp"

#include <gtest/gtest.h>

namespace audio::fake {
namespace {

// Fails the current test when listing fails and then returns no names; an unreadable name shows as
// "<unreadable>".
std::vector<std::string> names_of(Host& host) {
  std::vector<std::string> names;
  auto devices = host.output_devices();
  EXPECT_TRUE(devices.has_value());
  for (const auto& device : devices.value_or(std::vector<std::shared_ptr<Device>>{})) {
    names.push_back(device->name().value_or("<unreadable>"));
  }
  return names;
}

TEST(FakeHost, ListsDevicesInTheOrderTheyWereAddedAndTheirScriptedProperties) {
  FakeHost host;
  host.add_device(simple_device("Speakers (Realtek(R) Audio)", 2, 44'100, SampleFormat::I16));
  DeviceScript nameless = simple_device("", 8);
  // A script without a name makes name() an error of kind Backend, checked below.
  nameless.name.reset();
  host.add_device(nameless);
  DeviceScript seat;
  seat.name = "Tarvik! Haptic Core";
  seat.configs =
      std::vector<SupportedConfigRange>{{8, 44'100, 96'000, BufferSizeRange{64, 4096}, SampleFormat::I32},
                                        {8, 48'000, 48'000, std::nullopt, SampleFormat::F32}};
  seat.default_config = SupportedConfig{8, 48'000, BufferSizeRange{64, 4096}, SampleFormat::I32};
  host.add_device(seat);

  EXPECT_EQ(names_of(host),
            (std::vector<std::string>{"Speakers (Realtek(R) Audio)", "<unreadable>", "Tarvik! Haptic Core"}));
  auto devices = host.output_devices().value();
  EXPECT_EQ(devices[1]->name().error().kind, ErrorKind::Backend);
  EXPECT_EQ(devices[2]->supported_output_configs().value(), *seat.configs);
  EXPECT_EQ(devices[2]->default_output_config().value(), *seat.default_config);
  EXPECT_EQ(devices[2]->default_output_config()->stream_config(), (StreamConfig{8, 48'000, std::nullopt}));
  EXPECT_EQ(devices[0]->default_output_config()->format, SampleFormat::I16);
}

TEST(FakeHost, ScriptedReadFailuresAreErrors) {
  FakeHost host;
  DeviceScript broken = simple_device("Broken", 2);
  // Removing both scripts a read failure; an empty config list, below, is instead a success with
  // nothing in it.
  broken.configs.reset();
  broken.default_config.reset();
  auto device = host.add_device(broken);
  EXPECT_FALSE(device->supported_output_configs().has_value());
  EXPECT_FALSE(device->default_output_config().has_value());

  DeviceScript empty = simple_device("No configs", 2);
  empty.configs = std::vector<SupportedConfigRange>{};
  EXPECT_TRUE(host.add_device(empty)->supported_output_configs()->empty());

  host.fail_enumeration(true);
  EXPECT_EQ(host.output_devices().error().kind, ErrorKind::HostUnavailable);
  EXPECT_EQ(host.default_output_device().error().kind, ErrorKind::HostUnavailable);
  host.fail_enumeration(false);
  EXPECT_TRUE(host.output_devices().has_value());
}

TEST(FakeHost, DefaultDeviceIsTheChosenOneOrTheFirstPlugged) {
  FakeHost host;
  // With no devices the error is DeviceNotAvailable, not an enumeration failure.
  EXPECT_EQ(host.default_output_device().error().kind, ErrorKind::DeviceNotAvailable);
  auto first = host.add_device(simple_device("First", 2));
  auto second = host.add_device(simple_device("Second", 2));
  EXPECT_EQ(host.default_output_device().value(), first);
  first->unplug();
  EXPECT_EQ(host.default_output_device().value(), second);
  // Once the chosen default is unplugged too, no plugged device is left.
  host.set_default(second);
  second->unplug();
  EXPECT_EQ(host.default_output_device().error().kind, ErrorKind::DeviceNotAvailable);
}

TEST(FakeStream, IsBuiltPausedAndPullsTheDataCallbackOnlyWhilePlaying) {
  FakeHost host;
  auto device = host.add_device(simple_device("Seat", 8, 48'000, SampleFormat::I16));
  int calls = 0;
  // 8 channels in I16; the callback writes each sample's index so pulled data can be checked.
  auto stream = build_output_stream<std::int16_t>(
      *device, {8, 48'000, 512},
      [&](std::span<std::int16_t> samples) {
        ++calls;
        for (std::size_t i = 0; i < samples.size(); ++i) {
          samples[i] = static_cast<std::int16_t>(i);
        }
      },
      nullptr);
  ASSERT_TRUE(stream.has_value()) << stream.error().text();
  auto pulled = device->last_stream();
  ASSERT_NE(pulled, nullptr);
  EXPECT_EQ(pulled->config(), (StreamConfig{8, 48'000, 512}));
  EXPECT_EQ(pulled->format(), SampleFormat::I16);

  EXPECT_TRUE(pulled->pull<std::int16_t>(4).empty());  // paused after build
  ASSERT_TRUE((*stream)->play().has_value());
  const auto samples = pulled->pull<std::int16_t>(4);
  // 4 frames of 8 channels are 32 samples, the last holding 31.
  ASSERT_EQ(samples.size(), 32u);
  EXPECT_EQ(samples[31], 31);
  EXPECT_TRUE(pulled->pull<float>(4).empty());  // not the stream's format
  // pull_samples counts samples, not frames, so 13 is returned though it is no whole frame.
  EXPECT_EQ(pulled->pull_samples<std::int16_t>(13).size(), 13u);

  ASSERT_TRUE((*stream)->pause().has_value());
  EXPECT_TRUE(pulled->pull<std::int16_t>(4).empty());
  // Only the two pulls that returned data called back; paused pulls and the float pull did not.
  EXPECT_EQ(calls, 2);

  stream->reset();  // destroying the stream closes it
  EXPECT_TRUE(pulled->closed());
}

TEST(FakeStream, ClosedStreamsRefusePlayAndPause) {
  FakeHost host;
  auto device = host.add_device(simple_device("Seat", 2));
  auto stream = device->build_output_stream(
      {2, 48'000, std::nullopt}, SampleFormat::F32, [](const OutputBuffer&) {}, nullptr);
  ASSERT_TRUE(stream.has_value());
  (*stream)->close();
  (*stream)->close();
  // A second close is accepted; afterwards play and pause fail with InvalidState.
  EXPECT_EQ((*stream)->play().error().kind, ErrorKind::InvalidState);
  EXPECT_EQ((*stream)->pause().error().kind, ErrorKind::InvalidState);
}

TEST(FakeDevice, BuildFailsForUnsupportedConfigsScriptedFailuresAndUnpluggedDevices) {
  FakeHost host;
  DeviceScript script = simple_device("Seat", 8, 48'000);
  auto device = host.add_device(script);
  auto noop = [](const OutputBuffer&) {};

  EXPECT_EQ(
      device->build_output_stream({2, 48'000, std::nullopt}, SampleFormat::F32, noop, nullptr).error().kind,
      ErrorKind::UnsupportedConfig);
  EXPECT_EQ(
      device->build_output_stream({8, 44'100, std::nullopt}, SampleFormat::F32, noop, nullptr).error().kind,
      ErrorKind::UnsupportedConfig);
  // A null data callback is refused as InvalidState once config checks pass.
  EXPECT_EQ(device->build_output_stream({8, 48'000, std::nullopt}, SampleFormat::F32, nullptr, nullptr)
                .error()
                .kind,
            ErrorKind::InvalidState);

  script.fail_build = true;
  device->set_script(script);
  EXPECT_EQ(
      device->build_output_stream({8, 48'000, std::nullopt}, SampleFormat::F32, noop, nullptr).error().kind,
      ErrorKind::Backend);

  script.fail_build = false;
  script.fail_play = true;
  device->set_script(script);
  auto stream = device->build_output_stream({8, 48'000, std::nullopt}, SampleFormat::F32, noop, nullptr);
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ((*stream)->play().error().kind, ErrorKind::Backend);

  device->unplug();
  auto gone = device->build_output_stream({8, 48'000, std::nullopt}, SampleFormat::F32, noop, nullptr);
  EXPECT_EQ(gone.error().kind, ErrorKind::DeviceNotAvailable);
  EXPECT_EQ(gone.error().text(), "build output stream (Seat): device not available");
  // Every build call counts, refused or not: two unsupported configs, the null callback, the
  // scripted failure, the successful build and the unplugged try make 6.
  EXPECT_EQ(device->build_attempts(), 6u);
}

TEST(FakeDevice, UnplugStopsItsStreamsReportsTheLossOnceAndHidesTheDevice) {
  FakeHost host;
  host.add_device(simple_device("Speakers", 2));
  auto seat = host.add_device(simple_device("Seat", 8));
  std::vector<Error> errors;
  auto stream = seat->build_output_stream(
      {8, 48'000, std::nullopt}, SampleFormat::F32, [](const OutputBuffer&) {},
      [&](const Error& error) { errors.push_back(error); });
  ASSERT_TRUE(stream.has_value());
  ASSERT_TRUE((*stream)->play().has_value());

  // A second unplug must not report the loss again; the stream is stopped, refuses play and the
  // device drops out of the listing.
  seat->unplug();
  seat->unplug();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].kind, ErrorKind::DeviceNotAvailable);
  EXPECT_EQ(errors[0].text(), "output stream (Seat): device not available");
  EXPECT_FALSE(seat->last_stream()->playing());
  EXPECT_TRUE(seat->last_stream()->pull<float>(1).empty());
  EXPECT_EQ((*stream)->play().error().kind, ErrorKind::DeviceNotAvailable);
  EXPECT_EQ(names_of(host), (std::vector<std::string>{"Speakers"}));

  seat->replug();
  EXPECT_EQ(names_of(host), (std::vector<std::string>{"Speakers", "Seat"}));
  auto again = seat->build_output_stream(
      {8, 48'000, std::nullopt}, SampleFormat::F32, [](const OutputBuffer&) {}, nullptr);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE((*again)->play().has_value());
  // The old stream stays in streams() after replug, so both builds are listed.
  EXPECT_EQ(seat->streams().size(), 2u);
}

TEST(FakeStream, ErrorsInjectedAfterCloseAreNotDelivered) {
  FakeHost host;
  auto seat = host.add_device(simple_device("Seat", 8));
  int errors = 0;
  auto stream = seat->build_output_stream(
      {8, 48'000, std::nullopt}, SampleFormat::F32, [](const OutputBuffer&) {},
      [&](const Error&) { ++errors; });
  ASSERT_TRUE(stream.has_value());
  // While the stream is open, fail delivers to its error callback at once; after close neither
  // fail nor unplug reaches it.
  seat->last_stream()->fail(make_error(ErrorKind::Backend, "output stream", "Seat", "glitch"));
  EXPECT_EQ(errors, 1);
  (*stream)->close();
  seat->last_stream()->fail(make_error(ErrorKind::Backend, "output stream", "Seat", "glitch"));
  seat->unplug();
  EXPECT_EQ(errors, 1);
}

}  // namespace
}  // namespace audio::fake
