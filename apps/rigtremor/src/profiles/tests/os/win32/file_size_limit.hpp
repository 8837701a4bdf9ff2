#pragma once
// Windows has no per-process file size limit: never active, so the cases that need failing writes
// skip themselves here and run on Linux.
#include <cstddef>

namespace profiles_test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::size_t /*bytes*/) {}
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  [[nodiscard]] bool active() const { return false; }
};

}  // namespace profiles_test
