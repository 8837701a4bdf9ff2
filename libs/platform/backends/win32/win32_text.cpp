/*
 * Converts text between UTF-8 and UTF-16 for the wide Windows calls, and turns Windows error codes
 * into platform Errors. Each conversion makes two passes: a first call with no output buffer
 * returns the needed length, and a second call fills a string of exactly that size. The Error
 * messages take their cause text from windows_error_text.
 */
#include "win32_text.hpp"

#include <climits>

#include "platform/windows_error_text.hpp"

namespace platform::win32 {

// Empty input and input longer than INT_MAX both give an empty result, because the API takes an
// int length. If the sizing call fails, length is 0 and the result is also empty.
std::wstring to_wide(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) {
    return {};
  }
  const int source_length = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), source_length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), source_length, wide.data(), length);
  return wide;
}

namespace {

// Empty input returns an empty string before any API call, not nullopt. With WC_ERR_INVALID_CHARS,
// an unpaired surrogate makes the sizing call return 0, which becomes nullopt. With flags 0 the
// same text converts, with U+FFFD in place of the surrogate.
std::optional<std::string> convert(std::wstring_view text, DWORD flags) {
  if (text.empty()) {
    return std::string();
  }
  if (text.size() > INT_MAX) {
    return std::nullopt;
  }
  const int source_length = static_cast<int>(text.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, flags, text.data(), source_length, nullptr, 0, nullptr, nullptr);
  if (length <= 0) {
    return std::nullopt;
  }
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, flags, text.data(), source_length, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

}  // namespace

std::optional<std::string> to_utf8(std::wstring_view text) {
  return convert(text, WC_ERR_INVALID_CHARS);
}

// Falls back to an empty string only when convert gives nullopt: input longer than INT_MAX, or an
// API failure.
std::string to_utf8_lossy(std::wstring_view text) {
  return convert(text, 0).value_or(std::string());
}

// For example, ERROR_ACCESS_DENIED gives AccessDenied with cause "<system text> (code 5)". Codes
// outside the switch stay System.
Error windows_error(DWORD code, std::string_view operation, std::string_view context) {
  ErrorKind kind = ErrorKind::System;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_MOD_NOT_FOUND:
      kind = ErrorKind::NotFound;
      break;
    case ERROR_ACCESS_DENIED:
      kind = ErrorKind::AccessDenied;
      break;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      kind = ErrorKind::InvalidArgument;
      break;
    default:
      break;
  }
  std::string text = windows_error_text(code);
  if (text.empty()) {
    text = "Windows error";
  }
  text += " (code " + std::to_string(code) + ")";
  return make_error(kind, operation, context, text);
}

// Rejects an empty name, and any name with an embedded NUL, which would silently cut the name
// short at the ANSI API.
bool valid_object_name(std::string_view name) {
  return !name.empty() && name.find('\0') == name.npos;
}

}  // namespace platform::win32
