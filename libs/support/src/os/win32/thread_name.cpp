#include "support/thread_name.hpp"

#include <windows.h>

#include <algorithm>
#include <string>

namespace support {
namespace {

// SetThreadDescription/GetThreadDescription exist from Windows 10 1607 on and are missing from
// older MinGW headers: looked up at run time so older systems simply keep unnamed threads.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

FARPROC kernel_entry(const char* name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel == nullptr ? nullptr : GetProcAddress(kernel, name);
}

}  // namespace

void set_current_thread_name(std::string_view name) {
  auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(kernel_entry("SetThreadDescription")));
  if (set == nullptr)
    return;
  const auto length = std::min(name.size(), kMaxThreadNameLength);
  std::wstring wide(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length));
  (void)set(GetCurrentThread(), wide.c_str());
}

std::string current_thread_name() {
  auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(kernel_entry("GetThreadDescription")));
  if (get == nullptr)
    return {};
  PWSTR wide = nullptr;
  if (FAILED(get(GetCurrentThread(), &wide)) || wide == nullptr)
    return {};
  std::string name;
  for (const wchar_t* c = wide; *c != L'\0'; ++c)
    name.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
  LocalFree(wide);
  return name;
}

}  // namespace support
