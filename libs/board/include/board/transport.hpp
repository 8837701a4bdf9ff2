#pragma once
// The seam between the board protocol and the HID library. The production transport wraps
// hidapi (default_transport()); tests hand the protocol a simulated board instead.
//
// Error texts are the HID library's own (hid_error), so callers can pass them on unchanged.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace board {

// One enumerated HID device, detached from the library's list.
struct HidDeviceInfo {
  std::string path;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::wstring serial_number;  // empty when the device reports none
  std::wstring product;
};

// An opened HID device. Destroying it closes the device. Used by one thread at a time.
class HidConnection {
 public:
  virtual ~HidConnection() = default;

  // Writes one output report (byte 0 the report id). Returns the bytes written or the error text.
  virtual support::Result<std::size_t, std::string> write(std::span<const std::uint8_t> report) = 0;
  // Reads one input report into `buffer`, waiting up to `timeout` (0: only what is queued).
  // Returns the bytes stored, 0 when no report came in time, or the error text. Blocks the caller.
  virtual support::Result<std::size_t, std::string> read(std::span<std::uint8_t> buffer,
                                                         std::chrono::milliseconds timeout) = 0;
};

using HidHandle = std::unique_ptr<HidConnection>;

class HidTransport {
 public:
  virtual ~HidTransport() = default;

  // Initialises the library (a no-op once it has succeeded). Thread-safe.
  virtual support::Result<void, std::string> init() = 0;
  // Devices with these ids (0 matches any). Thread-safe.
  virtual support::Result<std::vector<HidDeviceInfo>, std::string> enumerate(std::uint16_t vendor_id,
                                                                             std::uint16_t product_id) = 0;
  // The first device with these ids (and this serial number when one is given). Thread-safe.
  virtual support::Result<HidHandle, std::string> open(std::uint16_t vendor_id, std::uint16_t product_id,
                                                       const std::wstring* serial_number) = 0;
  // The device at an enumerated path. Thread-safe.
  virtual support::Result<HidHandle, std::string> open_path(const std::string& path) = 0;
};

// The process-wide hidapi transport. Every hidapi call that touches the library's global state
// (init, enumerate, open, close, the global error) runs under one process-wide mutex.
HidTransport& default_transport();

}  // namespace board
