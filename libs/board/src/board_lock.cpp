#include "board/board_lock.hpp"

namespace board {

std::unique_lock<std::mutex> lock_board() {
  // Process-wide by nature: every handle on the board shares its input reports.
  static std::mutex board_mutex;
  return std::unique_lock(board_mutex);
}

}  // namespace board
