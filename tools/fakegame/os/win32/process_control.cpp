// Windows has no job control and no user signals: standard input is always read, and pausing is done
// through its "stop" and "resume" lines.
#include "process_control.hpp"

namespace fakegame {

bool may_read_stdin() {
  return true;
}

void install_pause_signals(void (* /*pause*/)(int), void (* /*resume*/)(int)) {}

}  // namespace fakegame
