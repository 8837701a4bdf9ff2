// Stands in for the program that the updater's `close` starts: writes "parent-ran" next to itself
// (its folder found by its own wide path, so a folder named outside the ANSI code page works).
#include <fstream>

#include "platform/process.hpp"

int main() {
  auto own = platform::current_executable();
  if (!own) {
    return 1;
  }
  std::ofstream(own->parent_path() / "parent-ran") << "ran\n";
  return 0;
}
