// The Windows HID transport on hid.dll and SetupAPI: devices are listed through the HID device
// interface class, opened with CreateFileW for overlapped I/O, and read and written with one report
// per call (a read waits on its own event, so the time-out and a write on another thread never mix).
#include <windows.h>
// windows.h first: the HID headers use its types. MinGW's hidsdi.h declares C functions without C
// linkage for C++.
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <optional>

#include "board/transport.hpp"
#include "platform/windows_error_text.hpp"

namespace board {
namespace {

constexpr ULONG kMaxStringChars = 127;  // HidD_Get*String: at most 126 characters and the terminator

// GetLastError is read first so that no later call can replace the code. The text is "what:
// message", or "what: error N" when the system has no message for N.
std::string last_error(const char* what) {
  const DWORD code = GetLastError();
  const std::string text = platform::windows_error_text(code);
  return std::string(what) + ": " + (text.empty() ? "error " + std::to_string(code) : text);
}

// The conversion takes two passes: the first call, with no buffer, returns the number of wide
// characters needed, and the second fills them. A result of 0 or less, for empty or invalid input,
// gives an empty string through std::max.
std::wstring widen(const std::string& text) {
  const int chars = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(chars, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), chars);
  return out;
}

// This is the same two-pass conversion as widen, in the other direction, producing UTF-8 bytes.
std::string narrow(const std::wstring& text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                        nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(bytes, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr,
                      nullptr);
  return out;
}

// Win32 calls report failure as null or as INVALID_HANDLE_VALUE depending on the call, so the
// closer skips both.
struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// list_devices only wraps the list after it has checked for INVALID_HANDLE_VALUE, so this deleter
// always gets a real list.
struct DeviceListDeleter {
  void operator()(HDEVINFO list) const { SetupDiDestroyDeviceInfoList(list); }
};

// The zeroed buffer holds 128 wide characters, but only 127 are offered to the call, so the text
// always keeps a terminator. wcsnlen caps the length at kMaxStringChars. A failed call gives an
// empty string.
std::wstring device_string(HANDLE device, BOOLEAN(__stdcall* get)(HANDLE, PVOID, ULONG)) {
  wchar_t text[kMaxStringChars + 1] = {};
  if (!get(device, text, sizeof(text) - sizeof(wchar_t))) {
    return {};
  }
  return std::wstring(text, wcsnlen(text, kMaxStringChars));
}

// Opens a device for I/O (both access rights) or, with `access` 0, only to read its attributes.
Handle open_device(const std::wstring& path, DWORD access) {
  // Read and write sharing lets other handles on the same device stay open. The overlapped flag is
  // needed for the event waits in Win32Connection. A failure becomes a null Handle, which callers
  // test with !.
  HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// The read state (read_pending_, read_overlapped_ and incoming_) carries over between read calls,
// so reads on one connection must not overlap each other. Writes use their own event and a local
// OVERLAPPED.
class Win32Connection final : public HidConnection {
 public:
  Win32Connection(Handle device, Handle read_event, Handle write_event, std::size_t output_length,
                  std::size_t input_length)
      : device_(std::move(device)),
        read_event_(std::move(read_event)),
        write_event_(std::move(write_event)),
        output_length_(output_length),
        input_length_(input_length) {}

  // A pending ReadFile can still write into read_overlapped_ and incoming_, so it is cancelled and
  // waited for before those members and the handle are destroyed.
  ~Win32Connection() override {
    if (read_pending_) {
      CancelIoEx(device_.get(), &read_overlapped_);
      DWORD ignored = 0;
      GetOverlappedResult(device_.get(), &read_overlapped_, &ignored, TRUE);
    }
  }

  support::Result<std::size_t, std::string> write(std::span<const std::uint8_t> report) override {
    // Windows takes whole reports of the device's output length: shorter ones are padded with zeros.
    std::vector<std::uint8_t> buffer(report.begin(), report.end());
    if (buffer.size() < output_length_) {
      buffer.resize(output_length_, 0);
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = write_event_.get();
    // The event is manual-reset, so it is cleared before each write; otherwise a signal left from
    // the last write would end the wait at once.
    ResetEvent(overlapped.hEvent);
    DWORD written = 0;
    // An overlapped WriteFile that has been queued returns FALSE with ERROR_IO_PENDING. Only other
    // errors fail here.
    if (!WriteFile(device_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      return support::fail(last_error("WriteFile"));
    }
    // This blocks until the write finishes, with no time-out.
    if (!GetOverlappedResult(device_.get(), &overlapped, &written, TRUE)) {
      return support::fail(last_error("WriteFile"));
    }
    // The caller's length is returned, not the padded one. For example, a 17-byte report padded to
    // 65 bytes reports 17.
    return std::min<std::size_t>(written, report.size());
  }

  support::Result<std::size_t, std::string> read(std::span<std::uint8_t> buffer,
                                                 std::chrono::milliseconds timeout) override {
    if (!read_pending_) {
      // One read stays outstanding across calls that time out, so no report is lost in between.
      incoming_.assign(std::max<std::size_t>(input_length_, 1), 0);
      read_overlapped_ = OVERLAPPED{};
      read_overlapped_.hEvent = read_event_.get();
      ResetEvent(read_event_.get());
      if (!ReadFile(device_.get(), incoming_.data(), static_cast<DWORD>(incoming_.size()), nullptr,
                    &read_overlapped_) &&
          GetLastError() != ERROR_IO_PENDING) {
        return support::fail(last_error("ReadFile"));
      }
      read_pending_ = true;
    }
    // The time-out is clamped to 0..INFINITE-1: a negative value becomes an immediate poll, and no
    // value can turn into an endless wait.
    const auto wait =
        static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1));
    // On a time-out the read stays in flight and read_pending_ stays true, so the next call waits
    // on the same read.
    if (WaitForSingleObject(read_event_.get(), wait) == WAIT_TIMEOUT) {
      return std::size_t{0};
    }
    // The flag is cleared before the result is collected, so a failed read is followed by a fresh
    // ReadFile on the next call.
    read_pending_ = false;
    DWORD received = 0;
    // No wait is needed here, because the event has already been signalled.
    if (!GetOverlappedResult(device_.get(), &read_overlapped_, &received, FALSE)) {
      return support::fail(last_error("ReadFile"));
    }
    // Windows puts a 0 report id in front of reports of devices without numbered reports: it is
    // dropped, as hidapi does, so callers see the same bytes on both systems.
    const std::size_t start = received > 0 && incoming_[0] == 0 ? 1 : 0;
    // start is 1 only when received is above 0, so the subtraction cannot wrap. For example, 65
    // received bytes that begin with id 0 give 64 bytes, copied up to the size of the buffer; the
    // rest is dropped.
    const std::size_t count = std::min<std::size_t>(buffer.size(), received - start);
    std::copy_n(incoming_.begin() + static_cast<std::ptrdiff_t>(start), count, buffer.begin());
    return count;
  }

 private:
  Handle device_;
  Handle read_event_;
  Handle write_event_;
  // This is OutputReportByteLength from HidP_GetCaps, which counts the report id byte; write pads
  // shorter reports up to it.
  std::size_t output_length_;
  std::size_t input_length_;
  // This is true while a ReadFile issued by read is still outstanding on read_overlapped_ and
  // incoming_.
  bool read_pending_ = false;
  // It is kept as a member because the system may still write to it after read has returned on a
  // time-out.
  OVERLAPPED read_overlapped_{};
  std::vector<std::uint8_t> incoming_;
};

// The wide path is kept beside the UTF-8 info so that open can reopen the device without
// converting the path back.
struct Listed {
  HidDeviceInfo info;
  std::wstring path;
};

// The walk covers the present HID interfaces. A vendor_id or product_id of 0 matches any value.
// Entries that cannot be read, opened or queried are skipped without error.
support::Result<std::vector<Listed>, std::string> list_devices(std::uint16_t vendor_id,
                                                               std::uint16_t product_id) {
  GUID hid_class{};
  HidD_GetHidGuid(&hid_class);
  const HDEVINFO raw =
      SetupDiGetClassDevsW(&hid_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (raw == INVALID_HANDLE_VALUE) {
    return support::fail(last_error("SetupDiGetClassDevs"));
  }
  const std::unique_ptr<void, DeviceListDeleter> list(raw);
  std::vector<Listed> out;
  SP_DEVICE_INTERFACE_DATA interface {};
  interface.cbSize = sizeof(interface);
  for (DWORD index = 0; SetupDiEnumDeviceInterfaces(raw, nullptr, &hid_class, index, &interface); ++index) {
    DWORD required = 0;
    // This first call only asks for the size the detail needs; it is expected to fail for want of
    // a buffer.
    SetupDiGetDeviceInterfaceDetailW(raw, &interface, nullptr, 0, &required, nullptr);
    // An entry whose reported size cannot hold the detail struct is skipped.
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
      continue;
    }
    std::vector<std::uint8_t> storage(required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    // cbSize must be the fixed struct size, not the size that was allocated.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(raw, &interface, detail, required, nullptr, nullptr)) {
      continue;
    }
    const std::wstring path = detail->DevicePath;
    // Access 0 asks for no read or write rights, which is enough to read the attributes and
    // strings.
    const Handle device = open_device(path, 0);
    if (!device) {
      continue;  // gone, or held exclusively by its driver (keyboards, mice)
    }
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof(attributes);
    if (!HidD_GetAttributes(device.get(), &attributes)) {
      continue;
    }
    if ((vendor_id != 0 && attributes.VendorID != vendor_id) ||
        (product_id != 0 && attributes.ProductID != product_id)) {
      continue;
    }
    Listed listed;
    listed.path = path;
    listed.info.path = narrow(path);
    listed.info.vendor_id = attributes.VendorID;
    listed.info.product_id = attributes.ProductID;
    listed.info.serial_number = device_string(device.get(), &HidD_GetSerialNumberString);
    listed.info.product = device_string(device.get(), &HidD_GetProductString);
    out.push_back(std::move(listed));
  }
  return out;
}

// Every early return closes the device through Handle. The preparsed data is only needed for the
// report lengths, so it is freed right after HidP_GetCaps, whatever that returns.
support::Result<HidHandle, std::string> open_connection(const std::wstring& path) {
  Handle device = open_device(path, GENERIC_READ | GENERIC_WRITE);
  if (!device) {
    return support::fail(last_error("CreateFile"));
  }
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (!HidD_GetPreparsedData(device.get(), &preparsed)) {
    return support::fail(last_error("HidD_GetPreparsedData"));
  }
  HIDP_CAPS caps{};
  const NTSTATUS status = HidP_GetCaps(preparsed, &caps);
  HidD_FreePreparsedData(preparsed);
  if (status != HIDP_STATUS_SUCCESS) {
    return support::fail(std::string("HidP_GetCaps: the device's report descriptor is unusable"));
  }
  // Each direction gets its own manual-reset event, initially unsignalled, so a write finishing
  // cannot wake the wait of a pending read.
  Handle read_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle write_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!read_event || !write_event) {
    return support::fail(last_error("CreateEvent"));
  }
  return HidHandle(std::make_unique<Win32Connection>(std::move(device), std::move(read_event),
                                                     std::move(write_event), caps.OutputReportByteLength,
                                                     caps.InputReportByteLength));
}

// Nothing needs setting up, and each enumerate or open walks the device list afresh.
class Win32Transport final : public HidTransport {
 public:
  support::Result<void, std::string> init() override { return {}; }

  support::Result<std::vector<HidDeviceInfo>, std::string> enumerate(std::uint16_t vendor_id,
                                                                     std::uint16_t product_id) override {
    auto listed = list_devices(vendor_id, product_id);
    if (!listed) {
      return support::fail(listed.error());
    }
    std::vector<HidDeviceInfo> out;
    for (auto& device : *listed) {
      out.push_back(std::move(device.info));
    }
    return out;
  }

  // The first listed device that matches the ids, and the serial when one is given (compared
  // exactly), is opened. If that open fails, the error is returned without trying other matches.
  support::Result<HidHandle, std::string> open(std::uint16_t vendor_id, std::uint16_t product_id,
                                               const std::wstring* serial_number) override {
    auto listed = list_devices(vendor_id, product_id);
    if (!listed) {
      return support::fail(listed.error());
    }
    for (const auto& device : *listed) {
      if (serial_number == nullptr || device.info.serial_number == *serial_number) {
        return open_connection(device.path);
      }
    }
    return support::fail(std::string("no such HID device is connected"));
  }

  support::Result<HidHandle, std::string> open_path(const std::string& path) override {
    // A UTF-8 path from enumerate is converted back to the wide form that CreateFileW takes.
    return open_connection(widen(path));
  }
};

}  // namespace

// There is one transport per process, built on first use; C++ makes the initialisation of a
// function-local static thread-safe.
HidTransport& default_transport() {
  static Win32Transport transport;
  return transport;
}

}  // namespace board
