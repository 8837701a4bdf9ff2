// The hidapi transport. hidapi's library-wide entry points (init, enumerate, open, close and the
// global error text) are not thread-safe, so they run under one process-wide mutex. Reads and
// writes on one device are not guarded by it: they block for their time-out, a device is used by
// one thread at a time, and exchanges between handles are serialised by lock_board() above this.
#include <hidapi.h>

#include <mutex>

#include "board/transport.hpp"
#include "support/utf8.hpp"

namespace board {
namespace {

std::mutex& hidapi_mutex() {
  static std::mutex mutex;  // guards hidapi's global state (device list, global error, init)
  return mutex;
}

// hidapi texts are wide strings: UTF-32 here, UTF-16 on Windows.
std::string to_utf8(const wchar_t* text) {
  std::string out;
  if (text == nullptr) {
    return out;
  }
  for (const wchar_t* p = text; *p != 0; ++p) {
    auto code = static_cast<std::uint32_t>(*p);
    if constexpr (sizeof(wchar_t) == 2) {
      if (code >= 0xD800 && code <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint32_t>(p[1]) - 0xDC00);
        ++p;
      }
    }
    support::append_utf8(out, static_cast<char32_t>(code));
  }
  return out;
}

// The library's last global error; call with hidapi_mutex() held.
std::string global_error(const char* fallback) {
  std::string text = to_utf8(hid_error(nullptr));
  return text.empty() ? std::string(fallback) : text;
}

class HidapiConnection final : public HidConnection {
 public:
  explicit HidapiConnection(hid_device* device) : device_(device) {}
  ~HidapiConnection() override {
    std::lock_guard lock(hidapi_mutex());
    hid_close(device_);
  }
  HidapiConnection(const HidapiConnection&) = delete;
  HidapiConnection& operator=(const HidapiConnection&) = delete;

  support::Result<std::size_t, std::string> write(std::span<const std::uint8_t> report) override {
    const int written = hid_write(device_, report.data(), report.size());
    if (written < 0) {
      return support::fail(device_error("hid_write failed"));
    }
    return static_cast<std::size_t>(written);
  }

  support::Result<std::size_t, std::string> read(std::span<std::uint8_t> buffer,
                                                 std::chrono::milliseconds timeout) override {
    const int got =
        hid_read_timeout(device_, buffer.data(), buffer.size(), static_cast<int>(timeout.count()));
    if (got < 0) {
      return support::fail(device_error("hid_read_timeout failed"));
    }
    return static_cast<std::size_t>(got);
  }

 private:
  std::string device_error(const char* fallback) {
    std::string text = to_utf8(hid_error(device_));
    return text.empty() ? std::string(fallback) : text;
  }

  hid_device* device_;
};

class HidapiTransport final : public HidTransport {
 public:
  support::Result<void, std::string> init() override {
    std::lock_guard lock(hidapi_mutex());
    return init_locked();
  }

  support::Result<std::vector<HidDeviceInfo>, std::string> enumerate(std::uint16_t vendor_id,
                                                                     std::uint16_t product_id) override {
    std::lock_guard lock(hidapi_mutex());
    if (auto ready = init_locked(); !ready) {
      return support::fail(ready.error());
    }
    std::vector<HidDeviceInfo> devices;
    hid_device_info* list = hid_enumerate(vendor_id, product_id);
    for (const hid_device_info* info = list; info != nullptr; info = info->next) {
      HidDeviceInfo device;
      device.path = info->path != nullptr ? info->path : "";
      device.vendor_id = info->vendor_id;
      device.product_id = info->product_id;
      device.serial_number = info->serial_number != nullptr ? info->serial_number : L"";
      device.product = info->product_string != nullptr ? info->product_string : L"";
      devices.push_back(std::move(device));
    }
    hid_free_enumeration(list);
    return devices;
  }

  support::Result<HidHandle, std::string> open(std::uint16_t vendor_id, std::uint16_t product_id,
                                               const std::wstring* serial_number) override {
    std::lock_guard lock(hidapi_mutex());
    if (auto ready = init_locked(); !ready) {
      return support::fail(ready.error());
    }
    hid_device* device = hid_open(vendor_id, product_id, serial_number ? serial_number->c_str() : nullptr);
    if (device == nullptr) {
      return support::fail(global_error("hid_open failed"));
    }
    return HidHandle(std::make_unique<HidapiConnection>(device));
  }

  support::Result<HidHandle, std::string> open_path(const std::string& path) override {
    std::lock_guard lock(hidapi_mutex());
    if (auto ready = init_locked(); !ready) {
      return support::fail(ready.error());
    }
    hid_device* device = hid_open_path(path.c_str());
    if (device == nullptr) {
      return support::fail(global_error("hid_open_path failed"));
    }
    return HidHandle(std::make_unique<HidapiConnection>(device));
  }

 private:
  // hid_init is idempotent once it has succeeded; a failure is retried on the next call.
  support::Result<void, std::string> init_locked() {
    if (initialised_) {
      return {};
    }
    if (hid_init() != 0) {
      return support::fail(global_error("hid_init failed"));
    }
    initialised_ = true;
    return {};
  }

  bool initialised_ = false;  // guarded by hidapi_mutex()
};

}  // namespace

HidTransport& default_transport() {
  static HidapiTransport transport;
  return transport;
}

}  // namespace board
