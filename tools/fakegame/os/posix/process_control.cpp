/*
 * Allows stdin reads unless another process group owns the terminal; SIGUSR1 pauses, SIGUSR2
 * resumes.
 */
#include <unistd.h>

#include <csignal>

#include "process_control.hpp"

namespace fakegame {

bool may_read_stdin() {
  return ::isatty(STDIN_FILENO) == 0 || ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

void install_pause_signals(void (*pause)(int), void (*resume)(int)) {
  std::signal(SIGUSR1, pause);
  std::signal(SIGUSR2, resume);
}

}  // namespace fakegame
