// fake-backend: a scripted backend on loopback for trying the programs by hand.
//   fake-backend [--status N] [--body TEXT] [--delay-ms N] [--endless-body | --announced-length N]
// Prints its base address on the first line, then one line per request received
// ("POST /api/board/logs/connections <body>"), and answers every path with the given reply
// (default 200 {"id":1}; --endless-body: blanks without end, --announced-length: N blanks announced
// in Content-Length). Ends at the end of standard input.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "fake_backend/fake_backend.hpp"

int main(int argc, char** argv) {
  fake_backend::Reply reply{200, R"({"id":1})", {}, "application/json"};
  constexpr const char* kUsage =
      "usage: fake-backend [--status N] [--body TEXT] [--delay-ms N] [--endless-body | --announced-length "
      "N]\n";
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--endless-body") {
      reply.endless = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "fake-backend: %s needs a value\n", argv[i]);
      return 2;
    }
    const char* value = argv[++i];
    if (option == "--status") {
      reply.status = std::atoi(value);
    } else if (option == "--body") {
      reply.body = value;
    } else if (option == "--delay-ms") {
      reply.delay = std::chrono::milliseconds{std::atoi(value)};
    } else if (option == "--announced-length") {
      reply.announced_length = std::strtoull(value, nullptr, 10);
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  fake_backend::FakeBackend backend;
  backend.set_fallback(reply);
  std::cout << backend.url() << std::endl;

  // Prints requests as they arrive until standard input ends.
  std::size_t printed = 0;
  std::atomic<bool> done{false};
  std::thread reader([&done] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    done = true;
  });
  while (true) {
    const bool finished = done;
    backend.wait_for_requests(printed + 1, std::chrono::milliseconds{200});
    const auto requests = backend.requests();
    for (; printed < requests.size(); ++printed) {
      std::cout << requests[printed].method << ' ' << requests[printed].path << ' ' << requests[printed].body
                << std::endl;
    }
    if (finished) {
      break;
    }
  }
  reader.join();
  return 0;
}
