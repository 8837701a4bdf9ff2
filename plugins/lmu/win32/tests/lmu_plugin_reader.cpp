// The second process of the plug-in host test: reads the plug-in's buffers as the application does.
//   lmu_plugin_reader check-and-request: checks the published step, then writes a HWControl request
//   lmu_plugin_reader gone: checks that no buffer is left
// Exits 0 when everything was as expected; prints what was not.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "gamelink/lmu.hpp"
#include "lmu_plugin/game_records.hpp"
#include "platform/shared_memory.hpp"
#include "support/clock.hpp"

namespace {

namespace lmu = gamelink::lmu;

// Prints the reason with the program's name to stderr and returns 1, so each check can end with
// `return fail(...)` and hand the test its exit code.
int fail(const char* what) {
  std::fprintf(stderr, "lmu_plugin_reader: %s\n", what);
  return 1;
}

// Takes consistent copies of four buffers, checks them against the values the host test delivered,
// then writes one hardware-control request. It returns 0 only if every step passed; the first
// mismatch ends the run.
int check_and_request() {
  // Consistent copies as the application's reader takes them.
  const auto copy = [](lmu::Buffer buffer, std::vector<std::byte>& out) {
    auto view = platform::open_shared_memory_readonly(lmu::mapping_name(buffer));
    // A mapping smaller than the copy's size is refused rather than read past its end.
    if (!view || view->bytes().size() < out.size()) {
      return false;
    }
    // Each buffer gets its own five-second budget, which bounds the wait for a writer caught
    // mid-update.
    auto budget = gamelink::WaitBudget::from_now(support::system_clock(), std::chrono::seconds(5));
    return gamelink::lmu_copy_consistent(view->bytes(), out, "buffer", budget).has_value();
  };
  std::vector<std::byte> telemetry_image(sizeof(lmu::TelemetryBuffer));
  std::vector<std::byte> scoring_image(sizeof(lmu::ScoringBuffer));
  std::vector<std::byte> extended_image(lmu::kExtendedReadSize);
  std::vector<std::byte> force_image(sizeof(lmu::ForceFeedbackBuffer));
  // The `||` stops at the first buffer that cannot be copied, so later buffers are not opened.
  if (!copy(lmu::Buffer::Telemetry, telemetry_image) || !copy(lmu::Buffer::Scoring, scoring_image) ||
      !copy(lmu::Buffer::Extended, extended_image) || !copy(lmu::Buffer::ForceFeedback, force_image)) {
    return fail("no consistent copy");
  }
  const auto telemetry_copy =
      gamelink::lmu_telemetry_from(std::span<const std::byte, sizeof(lmu::TelemetryBuffer)>(telemetry_image));
  const auto scoring_copy =
      gamelink::lmu_scoring_from(std::span<const std::byte, sizeof(lmu::ScoringBuffer)>(scoring_image));
  const auto extended_copy =
      gamelink::lmu_extended_from(std::span<const std::byte, lmu::kExtendedReadSize>(extended_image));
  lmu::ForceFeedbackBuffer force{};
  // The force-feedback buffer has no converter here, so its bytes are copied straight into the
  // struct.
  std::memcpy(&force, force_image.data(), sizeof force);
  const auto& telemetry = telemetry_copy.vehicles;
  // The host test sends cars 3 and 7 with engine_rpm 5000 + id, so 5007.0 on the second car shows
  // that its latest telemetry step was published.
  if (telemetry.size() != 2 || telemetry[0].id != 3 || telemetry[1].id != 7 ||
      telemetry[1].engine_rpm != 5'007.0) {
    return fail("the telemetry step is not the one the game delivered");
  }
  if (scoring_copy.vehicles.size() != 2 || scoring_copy.vehicles[1].is_player != 1) {
    return fail("the scoring is not the one the game delivered");
  }
  const auto& extended = extended_copy.extended;
  if (std::string_view(extended.plugin_version.data()) != "1.0.0.0" || extended.in_realtime != 1 ||
      extended.session_started != 1 || extended.simulation_thread_started != 1) {
    return fail("the plug-in state is wrong");
  }
  // 0.5 is the value the host test passed at slot 21.
  if (force.force != 0.5) {
    return fail("the force feedback value is wrong");
  }

  // An outside program's request: opened for writing, written under the version protocol.
  const auto name = lmu::mapping_name(lmu::Buffer::HWControl);
  // This opens the mapping the plug-in created and never creates one, so a null handle means no
  // HWControl buffer exists under that name.
  HANDLE handle = OpenFileMappingA(FILE_MAP_WRITE | FILE_MAP_READ, FALSE, name.c_str());
  if (handle == nullptr) {
    return fail("the HWControl input does not open for writing");
  }
  // A size of 0 maps the whole mapping.
  auto* view = static_cast<std::byte*>(MapViewOfFile(handle, FILE_MAP_WRITE | FILE_MAP_READ, 0, 0, 0));
  if (view == nullptr) {
    CloseHandle(handle);
    return fail("the HWControl input does not map");
  }
  lmu_plugin::game::HWControlInput request{};
  request.layout_version = 1;
  // Only four bytes are copied; the zero-initialised request supplies the terminator.
  std::memcpy(request.control_name.data(), "Horn", 4);
  request.value = 1.0;
  const std::span<std::byte> bytes(view, sizeof request);
  gamelink::lmu_begin_update(bytes);
  // The first 8 bytes are left to lmu_begin_update and lmu_end_update. Only the rest of the
  // request is written between those two calls, so the plug-in sees either the old request or the
  // complete new one.
  std::memcpy(view + 8, reinterpret_cast<const std::byte*>(&request) + 8, sizeof request - 8);
  gamelink::lmu_end_update(bytes);
  UnmapViewOfFile(view);
  CloseHandle(handle);
  return 0;
}

// Tries to open each buffer's name for reading. Any name that still opens means that mapping
// outlives shut-down, and the run stops at the first one found.
int gone() {
  for (std::size_t i = 0; i < lmu::kBufferCount; ++i) {
    const auto name = lmu::mapping_name(static_cast<lmu::Buffer>(i));
    if (HANDLE handle = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str())) {
      CloseHandle(handle);
      std::fprintf(stderr, "lmu_plugin_reader: %s still exists\n", name.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A missing argument becomes an empty mode, which matches neither branch and prints the usage
  // line.
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "check-and-request") {
    return check_and_request();
  }
  if (mode == "gone") {
    return gone();
  }
  return fail("usage: lmu_plugin_reader check-and-request|gone");
}
