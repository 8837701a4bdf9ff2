// libhidapi-fake.so: the hidapi functions our programs call, answered by the board simulator.
// Preloaded (LD_PRELOAD) into an unchanged program, it replaces the real library; the simulated
// board comes from the scenario file named by RT_FAKE_BOARD (see board/testing/scenario.hpp).
// Test-only: never installed.
//
// Exported: hid_init, hid_exit, hid_enumerate, hid_free_enumeration, hid_open, hid_open_path,
// hid_write, hid_read_timeout, hid_read, hid_set_nonblocking, hid_close, hid_error, hid_version,
// hid_version_str. Reads never wait in real time (see BoardSimulator).
#include <hidapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "board/testing/board_simulator.hpp"
#include "board/testing/scenario.hpp"

// Per-handle state: the simulator connection, the nonblocking flag that hid_read consults, and the
// last error text that hid_error returns.
struct hid_device_ {
  board::HidHandle connection;
  bool nonblocking = false;
  std::wstring error;
};

namespace {

using board::testing::BoardSimulator;

constexpr const char* kScenarioVariable = "RT_FAKE_BOARD";
// A negative hidapi timeout means wait without limit; it is mapped to one hour in milliseconds.
constexpr int kBlockingReadMs = 3'600'000;

// Built on first use from the scenario file; lives for the process.
struct FakeLibrary {
  // With no variable or an unloadable scenario, only load_error is set and simulator stays null;
  // each entry point checks for that and reports load_error.
  FakeLibrary() {
    const char* path = std::getenv(kScenarioVariable);
    if (path == nullptr || *path == '\0') {
      load_error = "fake hidapi: RT_FAKE_BOARD names no scenario file";
      return;
    }
    auto scenario = board::testing::load_scenario(path);
    if (!scenario) {
      load_error = "fake hidapi: " + scenario.error();
      return;
    }
    simulator = std::make_unique<BoardSimulator>(scenario->board);
    // Faults are handed to the simulator in scenario order.
    for (auto& fault : scenario->faults) {
      simulator->add_fault(std::move(fault));
    }
    record = scenario->record;
  }

  std::unique_ptr<BoardSimulator> simulator;  // none when the scenario could not be loaded
  std::string load_error;
  std::optional<std::filesystem::path> record;
  std::mutex record_mutex;  // guards appends to the record file
};

// This function-local static is built on the first call of any exported function; C++ makes that
// initialisation thread-safe.
FakeLibrary& library() {
  static FakeLibrary fake;
  return fake;
}

std::wstring widen(const std::string& text) {
  // Widens byte by byte, with no UTF-8 decoding.
  return std::wstring(text.begin(), text.end());
}

// thread_local: the error of a call made without a device is kept per thread, which is what
// hid_error(nullptr) reads.
thread_local std::wstring global_error;

void set_global_error(const std::string& text) {
  global_error = widen(text);
}

// Appends one JSON line per write, with the bytes as space-separated upper-case hex, for example
// {"write":"00 01 02"}. The file is opened and closed on each call, and the mutex keeps lines from
// different threads whole.
void record_write(const unsigned char* data, size_t length) {
  auto& fake = library();
  if (!fake.record) {
    return;
  }
  std::string line = "{\"write\":\"";
  char hex[4];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", data[i]);
    line += hex;
  }
  line += "\"}\n";
  std::lock_guard lock(fake.record_mutex);
  std::ofstream out(*fake.record, std::ios::app | std::ios::binary);
  out << line;
}

wchar_t* copy_wide(const std::wstring& text) {
  // malloc is used because hid_free_enumeration releases these strings with free. The copy
  // includes the terminator, and a failed allocation returns null.
  auto* out = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) {
    std::wmemcpy(out, text.c_str(), text.size() + 1);
  }
  return out;
}

hid_device* wrap(board::HidHandle connection) {
  // The caller owns the result until hid_close deletes it.
  auto* device = new hid_device_;
  device->connection = std::move(connection);
  return device;
}

}  // namespace

extern "C" {

int hid_init(void) {
  auto& fake = library();
  if (!fake.simulator) {
    set_global_error(fake.load_error);
    return -1;
  }
  if (auto ready = fake.simulator->init(); !ready) {
    set_global_error(ready.error());
    return -1;
  }
  // Success clears the error of the calling thread.
  global_error.clear();
  return 0;
}

int hid_exit(void) {
  // Nothing is released; the simulator lives until the process ends.
  return 0;
}

struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
  auto& fake = library();
  if (!fake.simulator) {
    set_global_error(fake.load_error);
    return nullptr;
  }
  auto devices = fake.simulator->enumerate(vendor_id, product_id);
  if (!devices || devices->empty()) {
    // When the list is empty, the error text tells a wildcard search (both ids 0) apart from a
    // filtered one; null is returned in both cases.
    set_global_error(!devices ? devices.error()
                     : vendor_id == 0 && product_id == 0
                         ? "No HID devices found in the system."
                         : "No HID devices with requested VID/PID found in the system.");
    return nullptr;
  }
  // tail points at the next pointer still to fill, so entries keep the simulator's order. calloc
  // zeroes every field not set below, including next in the last entry.
  hid_device_info* head = nullptr;
  hid_device_info** tail = &head;
  for (const auto& device : *devices) {
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    info->path = strdup(device.path.c_str());
    info->vendor_id = device.vendor_id;
    info->product_id = device.product_id;
    info->serial_number = copy_wide(device.serial_number);
    info->manufacturer_string = copy_wide(L"Simulated");
    info->product_string = copy_wide(device.product);
    info->usage_page = 0xFF00;
    info->usage = 0x01;
    info->interface_number = 0;
    info->bus_type = HID_API_BUS_USB;
    *tail = info;
    tail = &info->next;
  }
  return head;
}

void hid_free_enumeration(struct hid_device_info* devices) {
  // Frees exactly the fields hid_enumerate allocates, then the node itself.
  while (devices != nullptr) {
    hid_device_info* next = devices->next;
    std::free(devices->path);
    std::free(devices->serial_number);
    std::free(devices->manufacturer_string);
    std::free(devices->product_string);
    std::free(devices);
    devices = next;
  }
}

hid_device* hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number) {
  auto& fake = library();
  if (!fake.simulator) {
    set_global_error(fake.load_error);
    return nullptr;
  }
  // The serial is copied into an owned string so that the simulator gets either a pointer to it or
  // null.
  std::optional<std::wstring> serial;
  if (serial_number != nullptr) {
    serial = serial_number;
  }
  auto opened = fake.simulator->open(vendor_id, product_id, serial ? &*serial : nullptr);
  if (!opened) {
    set_global_error(opened.error());
    return nullptr;
  }
  global_error.clear();
  return wrap(std::move(*opened));
}

hid_device* hid_open_path(const char* path) {
  auto& fake = library();
  if (!fake.simulator) {
    set_global_error(fake.load_error);
    return nullptr;
  }
  // A null path is treated as an empty one.
  auto opened = fake.simulator->open_path(path != nullptr ? path : "");
  if (!opened) {
    set_global_error(opened.error());
    return nullptr;
  }
  global_error.clear();
  return wrap(std::move(*opened));
}

int hid_write(hid_device* device, const unsigned char* data, size_t length) {
  if (device == nullptr) {
    return -1;
  }
  auto written = device->connection->write({data, length});
  if (!written) {
    device->error = widen(written.error());
    return -1;
  }
  // Only successful writes are recorded, with exactly the bytes passed in.
  record_write(data, length);
  device->error.clear();
  return static_cast<int>(*written);
}

int hid_read_timeout(hid_device* device, unsigned char* data, size_t length, int milliseconds) {
  if (device == nullptr) {
    return -1;
  }
  // A negative timeout becomes the one-hour wait; zero stays a poll.
  const int wait = milliseconds < 0 ? kBlockingReadMs : milliseconds;
  auto got = device->connection->read({data, length}, std::chrono::milliseconds{wait});
  if (!got) {
    device->error = widen(got.error());
    return -1;
  }
  device->error.clear();
  return static_cast<int>(*got);
}

int hid_read(hid_device* device, unsigned char* data, size_t length) {
  if (device == nullptr) {
    return -1;
  }
  // In nonblocking mode the read polls with a zero timeout; otherwise it passes -1, the one-hour
  // wait.
  return hid_read_timeout(device, data, length, device->nonblocking ? 0 : -1);
}

int hid_set_nonblocking(hid_device* device, int nonblock) {
  if (device == nullptr) {
    return -1;
  }
  device->nonblocking = nonblock != 0;
  return 0;
}

void hid_close(hid_device* device) {
  // Deleting the wrapper also destroys its connection; a null pointer is a no-op.
  delete device;
}

const wchar_t* hid_error(hid_device* device) {
  if (device == nullptr) {
    // "Success" is returned whenever no error is stored.
    return global_error.empty() ? L"Success" : global_error.c_str();
  }
  return device->error.empty() ? L"Success" : device->error.c_str();
}

const struct hid_api_version* hid_version(void) {
  // Reports the hidapi version of the headers this file was built against.
  static const hid_api_version version{HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH};
  return &version;
}

const char* hid_version_str(void) {
  return HID_API_VERSION_STR;
}

}  // extern "C"
