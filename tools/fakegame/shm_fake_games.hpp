#pragma once
// Fake RaceRoom and Automobilista 2: create the game's page ("$R3E", "$pcars2$", with a prefix for
// tests) and write scripted frames from scripted_frame() the way the game does (new-data indicator or
// sequence number around each write).
#include <memory>
#include <string>
#include <string_view>

#include "ac_fake_game.hpp"
#include "support/result.hpp"

namespace fakegame {

class PageFakeGame {
 public:
  virtual ~PageFakeGame() = default;
  virtual void write(const Frame& frame) = 0;
  [[nodiscard]] std::int64_t frames_written() const { return frames_; }

 protected:
  std::int64_t frames_ = 0;
};

// "r3e", "ams2".
[[nodiscard]] bool is_page_game(std::string_view name);
[[nodiscard]] support::Result<std::unique_ptr<PageFakeGame>, std::string> make_page_fake_game(
    std::string_view name, std::string_view prefix);

}  // namespace fakegame
