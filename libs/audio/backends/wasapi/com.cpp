/*
 * Turns HRESULTs into readable text and converts wide strings to UTF-8 for the WASAPI backend.
 * Known audio-client codes get their symbolic name plus the hex code. Other codes fall back to the
 * system's message text, and to the bare code when the system has none.
 */
#include "com.hpp"

#include <audioclient.h>

#include <cstdio>

#include "platform/windows_error_text.hpp"

namespace audio::wasapi {

std::string describe_hresult(HRESULT hr) {
  const char* name = nullptr;
  switch (hr) {
    case AUDCLNT_E_DEVICE_INVALIDATED:
      name = "AUDCLNT_E_DEVICE_INVALIDATED";
      break;
    case AUDCLNT_E_UNSUPPORTED_FORMAT:
      name = "AUDCLNT_E_UNSUPPORTED_FORMAT";
      break;
    case AUDCLNT_E_DEVICE_IN_USE:
      name = "AUDCLNT_E_DEVICE_IN_USE";
      break;
    case AUDCLNT_E_SERVICE_NOT_RUNNING:
      name = "AUDCLNT_E_SERVICE_NOT_RUNNING";
      break;
    case AUDCLNT_E_NOT_INITIALIZED:
      name = "AUDCLNT_E_NOT_INITIALIZED";
      break;
    case AUDCLNT_E_BUFFER_SIZE_ERROR:
      name = "AUDCLNT_E_BUFFER_SIZE_ERROR";
      break;
    case AUDCLNT_E_ENDPOINT_CREATE_FAILED:
      name = "AUDCLNT_E_ENDPOINT_CREATE_FAILED";
      break;
    case kNotFound:
      name = "E_NOTFOUND";
      break;
    default:
      break;
  }
  char code[16];
  // The cast keeps failure codes positive; 16 bytes fit "0x", eight hex digits and the terminator,
  // as in 0x88890004.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  if (name != nullptr) {
    return std::string(name) + " (" + code + ")";
  }
  const std::string text = platform::windows_error_text(static_cast<DWORD>(hr));
  return text.empty() ? std::string("HRESULT ") + code : text + " (" + code + ")";
}

// The relay carries codes as int; the cast restores the same 32-bit HRESULT.
std::string describe_code(int code) {
  return describe_hresult(static_cast<HRESULT>(code));
}

std::string utf8_from_wide(const wchar_t* text) {
  if (text == nullptr) {
    return {};
  }
  // Length -1 converts through the terminator, so bytes counts it; 1 means an empty input.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) {
    return {};
  }
  std::string out(static_cast<std::size_t>(bytes - 1), '\0');
  // The string holds bytes - 1 characters; the terminator lands in the slot std::string keeps past
  // its size.
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace audio::wasapi
