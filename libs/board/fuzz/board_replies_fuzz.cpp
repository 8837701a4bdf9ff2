// HID replies through the board link: a fake connection answers every read with the next report cut
// from the input (a length byte, then that many bytes), so replies of any length and content reach
// the firmware-version, pipeline and transfer-status decoders.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "board/reports.hpp"
#include "board/transport.hpp"
#include "board/update/transfer.hpp"
#include "support/clock.hpp"

namespace {

class ScriptedConnection final : public board::HidConnection {
 public:
  explicit ScriptedConnection(std::span<const std::uint8_t> script) : script_(script) {}

  support::Result<std::size_t, std::string> write(std::span<const std::uint8_t> report) override {
    return report.size();
  }
  support::Result<std::size_t, std::string> read(std::span<std::uint8_t> buffer,
                                                 std::chrono::milliseconds timeout) override {
    if (script_.empty() || timeout.count() == 0) {
      return std::size_t{0};  // nothing queued: the exchange's drain ends, a wait times out empty
    }
    const std::size_t length = std::min<std::size_t>(script_[0], buffer.size());
    script_ = script_.subspan(1);
    const std::size_t count = std::min(length, script_.size());
    std::copy_n(script_.begin(), count, buffer.begin());
    script_ = script_.subspan(count);
    return count;
  }

 private:
  std::span<const std::uint8_t> script_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const auto type = board::board_type_from_code(data[0]);
  const auto which = data[1] % 3;
  const std::span<const std::uint8_t> script(data + 2, size - 2);
  board::BoardDevice device(std::make_unique<ScriptedConnection>(script), {}, {}, board::kVendorId,
                            board::kProductId, type, support::system_clock());
  switch (which) {
    case 0:
      (void)board::read_firmware_versions(device);
      break;
    case 1:
      (void)board::read_pipeline_configs(device);
      break;
    default:
      (void)board::query_transfer_status(device);
      break;
  }
  return 0;
}
