#pragma once
// What fakegame's control needs of the operating system (os/posix, os/win32).

namespace fakegame {

// False while the process is a background job of an interactive shell, which must not read its
// terminal (the read would stop it).
bool may_read_stdin();

// Installs the handlers of the pause and resume signals (SIGUSR1, SIGUSR2) where the system has them.
void install_pause_signals(void (*pause)(int), void (*resume)(int));

}  // namespace fakegame
