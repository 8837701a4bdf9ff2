/*
 * Turns a BoardErrorKind into a fixed tag name, and a board error into two texts: a sentence for
 * users and a compact debug form. Only Decode, InvalidInput, HIDLayerError and InitializeError
 * carry their message into either text; NotConnected, Timeout and NotSupported drop it.
 */
#include "board/error.hpp"

#include "support/json_record.hpp"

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
  // Reached only for a value outside the listed enumerators; it falls back to the first tag.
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

// Picks the kinds whose message debug_text shows, and must stay in step with the kinds whose
// message display_text appends.
bool has_text(BoardErrorKind kind) {
  return kind != BoardErrorKind::NotConnected && kind != BoardErrorKind::Timeout &&
         kind != BoardErrorKind::NotSupported;
}

}  // namespace

// Example: a Decode error gives Decode(...) with the message added by append_debug_quoted inside
// the parentheses, while a Timeout error gives just Timeout.
std::string BoardError::debug_text() const {
  std::string out = to_string(kind);
  if (has_text(kind)) {
    out += '(';
    support::json::append_debug_quoted(out, message);
    out += ')';
  }
  return out;
}

}  // namespace board
