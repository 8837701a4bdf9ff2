/*
 * Writes single diagnostic lines to standard output or standard error. Each line is written,
 * terminated and flushed under one process-wide mutex, so lines from different threads never
 * interleave.
 */
#include "console.hpp"

#include <cstdio>
#include <mutex>

namespace engine_detail {
namespace {

std::mutex& console_mutex() {
  static std::mutex mutex;  // keeps lines of different threads whole
  return mutex;
}

void write_line(std::FILE* stream, std::string_view text) {
  std::lock_guard lock(console_mutex());
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void print_line(std::string_view text) {
  write_line(stdout, text);
}

void print_error_line(std::string_view text) {
  write_line(stderr, text);
}

}  // namespace engine_detail
