#pragma once
// Fake RaceRoom and Automobilista 2: create the game's page ("$R3E", "$pcars2$", with a prefix for
// tests) and write scripted frames from scripted_frame() the way the game does (new-data indicator or
// sequence number around each write).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ac_fake_game.hpp"
#include "support/result.hpp"

namespace fakegame {

// A 32-bit float written over a page's scripted value in every frame (a game's NaN, say); one past
// the page's end is not written.
struct PageFloat {
  std::size_t offset = 0;
  float value = 0;
};
// "OFFSET=VALUE" (VALUE as strtof reads it: "nan", "inf", "-1.5e3"); nothing when it is no such text.
[[nodiscard]] std::optional<PageFloat> parse_page_float(std::string_view text);

class PageFakeGame {
 public:
  virtual ~PageFakeGame() = default;
  virtual void write(const Frame& frame) = 0;
  [[nodiscard]] std::int64_t frames_written() const { return frames_; }
  // Written in every frame after the scripted values, before the frame is published.
  void set_page_floats(std::vector<PageFloat> floats) { page_floats_ = std::move(floats); }

 protected:
  std::int64_t frames_ = 0;
  std::vector<PageFloat> page_floats_;
};

// "r3e", "ams2".
[[nodiscard]] bool is_page_game(std::string_view name);
[[nodiscard]] support::Result<std::unique_ptr<PageFakeGame>, std::string> make_page_fake_game(
    std::string_view name, std::string_view prefix);

}  // namespace fakegame
