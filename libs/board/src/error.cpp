#include "board/error.hpp"

#include <cstdio>

namespace board {

const char* to_string(BoardErrorKind kind) {
  switch (kind) {
    case BoardErrorKind::NotConnected:
      return "NotConnected";
    case BoardErrorKind::Timeout:
      return "Timeout";
    case BoardErrorKind::NotSupported:
      return "NotSupported";
    case BoardErrorKind::Decode:
      return "Decode";
    case BoardErrorKind::InvalidInput:
      return "InvalidInput";
    case BoardErrorKind::HIDLayerError:
      return "HIDLayerError";
    case BoardErrorKind::InitializeError:
      return "InitializeError";
  }
  return "NotConnected";
}

std::string BoardError::display_text() const {
  switch (kind) {
    case BoardErrorKind::NotConnected:
      return "Board not connect";
    case BoardErrorKind::Timeout:
      return "Timeout";
    case BoardErrorKind::NotSupported:
      return "Not Supported";
    case BoardErrorKind::Decode:
      return "Error in decoding response: " + message;
    case BoardErrorKind::InvalidInput:
      return "Invalid Input: " + message;
    case BoardErrorKind::HIDLayerError:
      return "HID Layer Error : " + message;
    case BoardErrorKind::InitializeError:
      return "Initialize Error: " + message;
  }
  return {};
}

namespace {

bool has_text(BoardErrorKind kind) {
  return kind != BoardErrorKind::NotConnected && kind != BoardErrorKind::Timeout &&
         kind != BoardErrorKind::NotSupported;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}",
                        static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string BoardError::debug_text() const {
  std::string out = to_string(kind);
  if (has_text(kind)) {
    out += "(" + quoted(message) + ")";
  }
  return out;
}

}  // namespace board
