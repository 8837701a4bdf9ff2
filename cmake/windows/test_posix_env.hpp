#pragma once
// Force-included into the test programs of the Windows build: the POSIX environment calls the tests
// use to point the code at private folders, on the C run-time's own _putenv_s.
#include <stdlib.h>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && getenv(name) != nullptr) {
    return 0;
  }
  return _putenv_s(name, value);
}

inline int unsetenv(const char* name) {
  return _putenv_s(name, "");  // an empty value removes the variable
}
