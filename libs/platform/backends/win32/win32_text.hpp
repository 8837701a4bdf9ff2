#pragma once
// UTF-8 <-> UTF-16 for the wide Windows calls, and Windows error texts.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform::win32 {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring to_wide(std::string_view text);
// UTF-16 to UTF-8; std::nullopt for text that is not valid UTF-16 (an unpaired surrogate).
std::optional<std::string> to_utf8(std::wstring_view text);
// UTF-16 to UTF-8, unpaired surrogates replaced by U+FFFD.
std::string to_utf8_lossy(std::wstring_view text);

// An Error for Windows error `code`: "operation (context): <system message> (code N)", kind chosen
// from the code.
Error windows_error(DWORD code, std::string_view operation, std::string_view context);

// Names handed to the ANSI object functions (OpenFileMappingA, ...) may not hold NUL.
bool valid_object_name(std::string_view name);

}  // namespace platform::win32
