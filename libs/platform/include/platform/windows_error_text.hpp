#pragma once
// The system's message for a Windows error code, for the Windows backends of every library (this
// header has an implementation in the Windows build only; portable code never includes it).
#include <string>

namespace platform {

// Whether the message keeps the full stop it ends with ("Access is denied."). Dropped, it reads as
// the cause in an "operation (context): cause" text.
enum class FullStop { Drop, Keep };

// The message for `code` (GetLastError, WSAGetLastError or an HRESULT) in UTF-8, without its line
// end and trailing blanks; empty when the system has none. `module`: a loaded module whose own message
// table is searched before the system's (e.g. winhttp.dll for WinHTTP's codes).
std::string windows_error_text(unsigned long code, FullStop full_stop = FullStop::Drop,
                               const void* module = nullptr);

}  // namespace platform
