/*
 * Turns a Windows error code into UTF-8 text with FormatMessageW. When module is set, that
 * module's message table is searched as well as the system's. FormatMessageW allocates the buffer,
 * and LocalFree releases it even when conversion fails. If either API call fails, the result is an
 * empty string.
 */
#include <windows.h>

#include <climits>

#include "platform/windows_error_text.hpp"

namespace platform {

std::string windows_error_text(unsigned long code, FullStop full_stop, const void* module) {
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (module != nullptr) {
    flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  wchar_t* buffer = nullptr;
  const DWORD length =
      ::FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && length <= INT_MAX && buffer != nullptr) {
    const int source_length = static_cast<int>(length);
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, buffer, source_length, nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
      text.resize(static_cast<std::size_t>(bytes));
      ::WideCharToMultiByte(CP_UTF8, 0, buffer, source_length, text.data(), bytes, nullptr, nullptr);
    }
  }
  if (buffer != nullptr) {
    ::LocalFree(buffer);
  }
  // Trailing line breaks and spaces are trimmed, and the final full stop too under FullStop::Drop.
  // For example, "Access is denied.\r\n" becomes "Access is denied." with Keep and "Access is
  // denied" with Drop.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           (full_stop == FullStop::Drop && text.back() == '.'))) {
    text.pop_back();
  }
  return text;
}

}  // namespace platform
