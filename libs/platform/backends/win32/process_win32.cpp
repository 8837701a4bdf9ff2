// Processes on Windows.
#include <windows.h>

#include <vector>

#include "platform/process.hpp"
#include "support/path_text.hpp"
#include "win32_text.hpp"

namespace platform {

namespace {

// Quotes one argument so that the C runtime's command-line parser (CommandLineToArgvW rules) gives it
// back unchanged: backslashes count only before a quote, where they are doubled.
std::wstring quote_argument(std::wstring_view argument) {
  // A non-empty argument with no whitespace or quote passes unchanged. An empty argument becomes
  // "" so that it still counts as an argument.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == argument.npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    // Backslashes are only counted here. How many to write depends on the character that follows
    // them.
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // A quote gets 2n+1 backslashes before it. For example, a\"b has one backslash before the
      // quote and becomes "a\\\"b".
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

}  // namespace

support::Result<std::filesystem::path, Error> current_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // When the buffer is too small, GetModuleFileNameW truncates the path and returns the buffer
    // size, which the length < size test tells apart from a complete path.
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return support::fail(
          win32::windows_error(::GetLastError(), "find own executable", "GetModuleFileNameW"));
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    // The buffer doubles from 260 characters: 520, 1040 and on to 33280. If the path is still
    // truncated at 33280, the call fails.
    if (buffer.size() >= 32768) {
      return support::fail(
          make_error(ErrorKind::System, "find own executable", "GetModuleFileNameW", "path too long"));
    }
    buffer.resize(buffer.size() * 2);
  }
}

support::Result<ProcessId, Error> spawn_detached(const std::filesystem::path& program,
                                                 std::span<const std::string> arguments) {
  const std::wstring application = program.wstring();
  // The program's path is also passed as the first argument of the command line.
  std::wstring command_line = quote_argument(application);
  for (const auto& argument : arguments) {
    command_line.push_back(L' ');
    command_line += quote_argument(win32::to_wide(argument));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line: it must be a modifiable buffer.
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, nullptr,
                        nullptr, &startup, &process)) {
    return support::fail(
        win32::windows_error(::GetLastError(), "start process", win32::to_utf8_lossy(application)));
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<ProcessId>(process.dwProcessId);
}

std::optional<std::string> path_argument(const std::filesystem::path& path) {
  return support::path_to_utf8(path);
}

}  // namespace platform
