/*
 * Supplies the Windows services the plug-in core uses: local time, tick count and thread id, reads
 * of the game's own image through ReadProcessMemory, and one page-file mapping per buffer.
 * Win32BufferHost::map derives each mapping's name from the buffer, whether the executable is a
 * dedicated server, the process id and the global setting. A global mapping gets a security
 * descriptor built from the user's SID. The handle and view are kept in mapped_ until release or
 * the destructor. Until attach is called, map uses local names and logs nothing.
 */
#include "win32_host.hpp"

#include <psapi.h>
#include <sddl.h>

#include <memory>

#include "lmu_plugin/mapping.hpp"
#include "platform/windows_error_text.hpp"

namespace lmu_plugin::win32 {

namespace {

using gamelink::lmu::Buffer;

std::string module_path() {
  std::array<char, MAX_PATH * 2> path{};
  // When the path does not fit, GetModuleFileNameA truncates it and returns the buffer size, so
  // the result is the truncated path.
  const auto length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
  return {path.data(), length};
}

// The creating user's SID as text, or empty.
std::string user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return {};
  }
  DWORD size = 0;
  // This first call only asks for the size needed; its failure is expected, and any later failure
  // leaves the text empty.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string text;
  if (size > 0) {
    auto buffer = std::make_unique<std::byte[]>(size);
    char* sid = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer.get(), size, &size) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
      text = sid;
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
}

}  // namespace

LocalTime Win32Environment::local_time() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

std::uint64_t Win32Environment::tick_ms() {
  return GetTickCount64();
}

std::uint32_t Win32Environment::thread_id() {
  return GetCurrentThreadId();
}

std::optional<GameMemory::Image> Win32GameMemory::image() {
  const HMODULE module = GetModuleHandleA(nullptr);
  MODULEINFO info{};
  if (module == nullptr || !K32GetModuleInformation(GetCurrentProcess(), module, &info, sizeof info)) {
    return std::nullopt;
  }
  return Image{reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll), info.SizeOfImage};
}

bool Win32GameMemory::read(std::uintptr_t address, std::span<std::byte> out) {
  SIZE_T copied = 0;
  // A partial copy counts as a failure, just like an unreadable address.
  return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(address), out.data(),
                           out.size(), &copied) != 0 &&
         copied == out.size();
}

Win32BufferHost::~Win32BufferHost() {
  // Every slot is released; release does nothing for slots that were never mapped.
  for (std::size_t i = 0; i < mapped_.size(); ++i) {
    release(static_cast<Buffer>(i));
  }
}

void Win32BufferHost::trace_error(Where where, DWORD code) {
  // Code 0 is skipped because map clears the last error before its call, so 0 means the call
  // reported no error.
  if (log_ == nullptr || code == 0 || !log_->enabled(kError, log_->source())) {
    return;
  }
  log_->system_error(where, code, platform::windows_error_text(code, platform::FullStop::Keep));
}

std::span<std::byte> Win32BufferHost::map(Buffer buffer) {
  const auto& info = gamelink::lmu::buffer_info(buffer);
  const bool dedicated = is_dedicated_server(module_path());
  // Global naming needs both a dedicated-server executable and the setting; without attach,
  // settings_ is null and names stay local.
  const bool global = dedicated && settings_ != nullptr && settings_->dedicated_server_map_globally;
  const auto name = plugin_mapping_name(buffer, dedicated, GetCurrentProcessId(), global);

  // lpSecurityDescriptor stays null unless the conversion allocated one, so the LocalFree below
  // frees only that allocation.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  if (global) {
    const auto sddl = global_mapping_security(user_sid());
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                              &attributes.lpSecurityDescriptor, nullptr)) {
      const DWORD code = GetLastError();
      if (log_ != nullptr) {
        log_->print(kError, kGeneral, LMU_HERE, "Failed to create security descriptor for mapping: '%s'",
                    name.c_str());
      }
      trace_error(LMU_HERE, code);
      return {};
    }
  }
  // Clearing the error first means ERROR_ALREADY_EXISTS can only come from this call. When another
  // kind of object holds the name, the host test expects ERROR_INVALID_HANDLE here.
  SetLastError(0);
  const HANDLE handle = CreateFileMappingA(INVALID_HANDLE_VALUE, global ? &attributes : nullptr,
                                           PAGE_READWRITE, 0, static_cast<DWORD>(info.size), name.c_str());
  const DWORD created = GetLastError();
  if (attributes.lpSecurityDescriptor != nullptr) {
    LocalFree(attributes.lpSecurityDescriptor);
  }
  if (handle == nullptr) {
    if (log_ != nullptr) {
      log_->print(kError, kGeneral, LMU_HERE, "Failed to create file mapping for file: '%s'", name.c_str());
    }
    trace_error(LMU_HERE, created);
    return {};
  }
  // An existing mapping is reused with a warning, not treated as a failure.
  if (created == ERROR_ALREADY_EXISTS && log_ != nullptr) {
    log_->print(kWarning, kGeneral, LMU_HERE, "File mapping already exists for file: '%s'", name.c_str());
  }
  // Exactly the contract's size: a smaller mapping that already existed fails here instead of being
  // written past its end.
  void* view = MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, info.size);
  if (view == nullptr) {
    const DWORD code = GetLastError();
    if (log_ != nullptr) {
      log_->print(kError, kGeneral, LMU_HERE, "Failed to map buffer view.");
    }
    trace_error(LMU_HERE, code);
    CloseHandle(handle);
    return {};
  }
  // The handle and view are recorded so that release and the destructor can close them.
  mapped_[static_cast<std::size_t>(buffer)] = {handle, view};
  return {static_cast<std::byte*>(view), info.size};
}

void Win32BufferHost::release(Buffer buffer) {
  auto& mapped = mapped_[static_cast<std::size_t>(buffer)];
  if (mapped.view != nullptr) {
    UnmapViewOfFile(mapped.view);
  }
  if (mapped.handle != nullptr) {
    CloseHandle(mapped.handle);
  }
  // The slot is reset, so releasing it again or destroying the host frees nothing twice.
  mapped = {};
}

std::filesystem::path current_directory() {
  // Wide, so a folder name outside the ANSI code page keeps its characters. The folder may change
  // between asking for the size and reading it: ask again while it does not fit.
  std::wstring path(MAX_PATH, L'\0');
  // For example, a 300-character path first returns 301 (the terminator included), the buffer
  // grows to 301, and the second call returns 300, which fits.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const auto length = GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data());
    if (length == 0) {
      break;
    }
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.assign(length, L'\0');  // the size needed, terminator included
  }
  // If the call fails, or the path keeps growing through all four attempts, "." is returned and
  // the relative current folder is used.
  return ".";
}

}  // namespace lmu_plugin::win32
