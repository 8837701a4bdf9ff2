// For the Windows stage's scripts: runs a program with environment variables that a Unix parent cannot
// hand to a Wine process (Wine makes the Unix environment wide text, where a lone surrogate is not
// text: it becomes U+FFFD). The program gets this helper's standard input, output and error.
//   with_environment.exe NAME=VALUE... -- PROGRAM [ARGUMENT...]
// "\uXXXX" in a VALUE stands for that one UTF-16 unit, an unpaired surrogate included. The exit code
// is the program's; 125 for a bad command line or a program that does not start.
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>

namespace {

constexpr int kHelperFailed = 125;

std::wstring unescape(std::wstring_view text) {
  std::wstring out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text.substr(at, 2) == L"\\u" && at + 6 <= text.size()) {
      const std::wstring digits(text.substr(at + 2, 4));
      wchar_t* end = nullptr;
      const auto unit = std::wcstoul(digits.c_str(), &end, 16);
      if (end == digits.c_str() + 4) {
        out += static_cast<wchar_t>(unit);
        at += 5;
        continue;
      }
    }
    out += text[at];
  }
  return out;
}

// One argument as CommandLineToArgvW reads it back.
void append_quoted(std::wstring& line, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  int at = 1;
  for (; arguments != nullptr && at < count && std::wstring_view(arguments[at]) != L"--"; ++at) {
    const std::wstring_view setting(arguments[at]);
    const auto equals = setting.find(L'=');
    if (equals == std::wstring_view::npos || equals == 0) {
      std::fprintf(stderr, "with_environment: expected NAME=VALUE, got argument %d\n", at);
      return kHelperFailed;
    }
    const std::wstring name(setting.substr(0, equals));
    if (::SetEnvironmentVariableW(name.c_str(), unescape(setting.substr(equals + 1)).c_str()) == 0) {
      std::fprintf(stderr, "with_environment: cannot set argument %d (error %lu)\n", at, ::GetLastError());
      return kHelperFailed;
    }
  }
  if (arguments == nullptr || at + 1 >= count) {
    std::fprintf(stderr, "usage: with_environment.exe NAME=VALUE... -- PROGRAM [ARGUMENT...]\n");
    return kHelperFailed;
  }
  std::wstring line;
  for (int i = at + 1; i < count; ++i) {
    if (!line.empty()) {
      line += L' ';
    }
    append_quoted(line, arguments[i]);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION process{};
  if (::CreateProcessW(arguments[at + 1], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process) == 0) {
    std::fprintf(stderr, "with_environment: cannot start the program (error %lu)\n", ::GetLastError());
    return kHelperFailed;
  }
  ::LocalFree(arguments);
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = kHelperFailed;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
