#pragma once
// The error of every board operation. The display texts are the ones the UI and the logs show;
// the debug text is the variant name, with the quoted message in parentheses when there is one.
#include <cstdint>
#include <string>

namespace board {

enum class BoardErrorKind : std::uint8_t {
  NotConnected,
  Timeout,
  NotSupported,
  Decode,
  InvalidInput,
  HIDLayerError,
  InitializeError,
};

struct BoardError {
  BoardErrorKind kind = BoardErrorKind::NotConnected;
  std::string message;  // empty for NotConnected, Timeout and NotSupported

  static BoardError not_connected() { return {BoardErrorKind::NotConnected, {}}; }
  static BoardError timeout() { return {BoardErrorKind::Timeout, {}}; }
  static BoardError not_supported() { return {BoardErrorKind::NotSupported, {}}; }
  static BoardError decode(std::string text) { return {BoardErrorKind::Decode, std::move(text)}; }
  static BoardError invalid_input(std::string text) {
    return {BoardErrorKind::InvalidInput, std::move(text)};
  }
  static BoardError hid_layer(std::string text) { return {BoardErrorKind::HIDLayerError, std::move(text)}; }
  static BoardError initialize(std::string text) {
    return {BoardErrorKind::InitializeError, std::move(text)};
  }

  // "Board not connect", "Timeout", "Not Supported", "Error in decoding response: <text>",
  // "Invalid Input: <text>", "HID Layer Error : <text>", "Initialize Error: <text>".
  [[nodiscard]] std::string display_text() const;
  // `Timeout`, `Decode("Recived ReportID : 0")`: quotes, backslashes and control characters escaped.
  [[nodiscard]] std::string debug_text() const;

  friend bool operator==(const BoardError&, const BoardError&) = default;
};

// The variant name ("NotConnected", "HIDLayerError", ...).
const char* to_string(BoardErrorKind kind);

}  // namespace board
