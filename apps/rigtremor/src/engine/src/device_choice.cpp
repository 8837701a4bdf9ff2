/*
 * Chooses output devices from a host's list. choose_seat_device first tries the first usable
 * device whose name contains the seat word as an eight-channel seat, then the debug device by
 * exact name as headphones; a candidate counts only if its default config has the layout's channel
 * count. choose_test_device takes the first usable device whose name contains the test word and
 * requires an eight-channel I32 config range, opening at that range's maximum rate. Each candidate
 * try lists the host's devices again.
 */
#include "engine/device_choice.hpp"

#include <optional>
#include <vector>

#include "console.hpp"

namespace effects {
namespace {

using DeviceList = std::vector<std::shared_ptr<audio::Device>>;

// A layout and the exact device name to look for.
struct Candidate {
  SeatLayout layout;
  std::string name;
};

// The usable devices, in platform order: those with at least one output configuration.
std::optional<DeviceList> usable_devices(audio::Host& host) {
  // A failed listing gives nullopt; null entries and devices without configs are dropped.
  auto devices = host.output_devices();
  if (!devices) {
    return std::nullopt;
  }
  DeviceList usable;
  for (auto& device : *devices) {
    if (device && supports_output_config(*device)) {
      usable.push_back(std::move(device));
    }
  }
  return usable;
}

// Lists the devices again instead of reusing choose_seat_device's list.
std::optional<SeatDevice> try_candidate(audio::Host& host, const Candidate& candidate) {
  const auto devices = usable_devices(host);
  if (!devices) {
    return std::nullopt;
  }
  for (const auto& device : *devices) {
    const auto name = device->name();
    if (!name || *name != candidate.name) {
      continue;
    }
    // Only the first device of that name is tried.
    const auto config = device->default_output_config();
    // A channel mismatch rejects the candidate outright; later devices with the same name are not
    // tried.
    if (!config || config->channels != channel_count(candidate.layout)) {
      return std::nullopt;
    }
    return SeatDevice{device, *config, Seat{candidate.layout, candidate.name}};
  }
  return std::nullopt;
}

}  // namespace

// False both when the query fails and when it yields no configs.
bool supports_output_config(const audio::Device& device) {
  const auto configs = device.supported_output_configs();
  return configs && !configs->empty();
}

support::Result<SeatDevice, NoDeviceFoundError> choose_seat_device(audio::Host& host) {
  std::vector<Candidate> candidates;
  if (const auto devices = usable_devices(host)) {
    std::string seat_name;
    for (const auto& device : *devices) {
      const auto name = device->name();
      if (name && name->find(kSeatDeviceWord) != std::string::npos) {
        seat_name = *name;
        break;
      }
    }
    // Added only when the device listing succeeded.
    candidates.push_back({SeatLayout::EightChannelSeat, seat_name});
  }
  // Always tried, and always after the seat candidate.
  candidates.push_back({SeatLayout::HeadPhones, std::string(kDebugSeatDeviceName)});
  for (const auto& candidate : candidates) {
    if (auto chosen = try_candidate(host, candidate)) {
      return std::move(*chosen);
    }
  }
  return support::fail(NoDeviceFoundError{"No matching device found"});
}

support::Result<TestDevice, std::string> choose_test_device(audio::Host& host) {
  auto devices = host.output_devices();
  if (!devices) {
    return support::fail(std::string("No Device"));
  }
  std::shared_ptr<audio::Device> chosen;
  for (const auto& device : *devices) {
    if (!device || !supports_output_config(*device)) {
      continue;
    }
    const auto name = device->name();
    if (name && name->find(kTestDeviceWord) != std::string::npos) {
      chosen = device;
      break;
    }
  }
  if (!chosen) {
    return support::fail(std::string("No output device available"));
  }
  const auto ranges = chosen->supported_output_configs();
  if (!ranges) {
    return support::fail(std::string("No supported config"));
  }
  // Only the first eight-channel range is considered, even if a later one has an I32 format.
  const audio::SupportedConfigRange* eight = nullptr;
  for (const auto& range : *ranges) {
    if (range.channels == 8) {
      eight = &range;
      break;
    }
  }
  if (eight == nullptr) {
    return support::fail(std::string("No 8-channel configuration found"));
  }
  // The format is printed before the check, so a rejected format still shows up on the console.
  engine_detail::print_line("samplfmt: " + std::string(audio::sample_format_name(eight->format)));
  if (eight->format != audio::SampleFormat::I32) {
    return support::fail(std::string("Unsupported sample format"));
  }
  // A nullopt buffer size leaves the buffer size to the host's default.
  return TestDevice{chosen, audio::StreamConfig{8, eight->max_sample_rate, std::nullopt}, eight->format};
}

}  // namespace effects
