// A second process for the cross-process tests, started through platform::spawn_detached.
//
//   platform_test_helper write-args OUT [ARG...]
//       Writes every ARG followed by a NUL byte to OUT (through OUT.tmp and a rename, so the test
//       sees the whole file or none).
//   platform_test_helper shm-writer NAME SIZE DELAY_MS QUIT_EVENT
//       Waits DELAY_MS, creates the mapping NAME of SIZE bytes and then, until QUIT_EVENT is signalled
//       (at most 60 s), counts upward in it. Layout: u64 counter at 0, i64 steady-clock nanoseconds
//       taken just before the creation at 8.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/named_event.hpp"
#include "platform/shared_memory.hpp"

namespace {

using namespace std::chrono_literals;

int write_args(int argc, char** argv) {
  const std::filesystem::path out = argv[2];
  std::filesystem::path temporary = out;
  temporary += ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary);
    for (int i = 3; i < argc; ++i) {
      file << argv[i] << '\0';
    }
    if (!file) {
      return 1;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, out, error);
  return error ? 1 : 0;
}

int shm_writer(char** argv) {
  const std::string name = argv[2];
  const auto size = static_cast<std::size_t>(std::stoull(argv[3]));
  const auto delay = std::chrono::milliseconds(std::stoll(argv[4]));
  auto quit = platform::NamedEvent::open(argv[5]);
  if (!quit) {
    std::fprintf(stderr, "%s\n", quit.error().display().c_str());
    return 1;
  }
  std::this_thread::sleep_for(delay);
  const std::int64_t created_at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count();
  auto writer = platform::SharedMemoryWriter::create(name, size);
  if (!writer) {
    std::fprintf(stderr, "%s\n", writer.error().display().c_str());
    return 1;
  }
  if (!writer->write_at<std::int64_t>(8, created_at)) {
    return 1;
  }
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  for (std::uint64_t counter = 1; std::chrono::steady_clock::now() < give_up; ++counter) {
    if (!writer->write_at<std::uint64_t>(0, counter)) {
      return 1;
    }
    auto outcome = quit->wait(10ms);
    if (!outcome || *outcome == platform::WaitOutcome::Signalled) {
      break;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write-args" && argc >= 3) {
    return write_args(argc, argv);
  }
  if (mode == "shm-writer" && argc == 6) {
    return shm_writer(argv);
  }
  std::fprintf(stderr,
               "usage: platform_test_helper write-args OUT [ARG...] | shm-writer NAME SIZE DELAY_MS EVENT\n");
  return 2;
}
