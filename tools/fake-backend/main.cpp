// fake-backend: a scripted backend on loopback for trying the programs by hand (see kHelp).
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "fake_backend/fake_backend.hpp"

namespace {

// Printed after the help request and after the "needs a value" and "unknown option" errors.
constexpr const char* kUsage =
    "usage: fake-backend [--port N] [--status N] [--body TEXT] [--delay-ms N]\n"
    "                    [--endless-body | --announced-length N]\n";
constexpr const char* kHelp =
    "A scripted backend on 127.0.0.1 for trying rigtremor and tarvik-firmware-updater by hand.\n"
    "Prints its base address on the first line, then one line per request it receives\n"
    "(\"POST /api/board/logs/connections <body>\"), and answers every path with one reply.\n"
    "Runs until Ctrl-C or SIGTERM (it reads no input, so it can run in the background).\n"
    "\n"
    "  --port N              listen on port N (default: a free port)\n"
    "  --status N            the reply's HTTP status (default 200)\n"
    "  --body TEXT           the reply's body (default {\"id\":1}, what rigtremor's connection log\n"
    "                        takes; the updater needs a tracking id: --body '{\"tracking_id\":1}')\n"
    "  --delay-ms N          answer N ms late\n"
    "  --endless-body        stream blanks without end instead of a body\n"
    "  --announced-length N  stream N blanks, announced in Content-Length\n";

// Only plain digits pass, so a sign, blanks or an empty text fail. On overflow strtoull returns
// ULLONG_MAX, which is above any max passed here, so a 30-digit value fails too.
bool parse_number(std::string_view text, unsigned long long max, unsigned long long& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  value = std::strtoull(std::string(text).c_str(), nullptr, 10);
  return value <= max;
}

}  // namespace

int main(int argc, char** argv) {
  // The default answer is 200 with {"id":1}, no delay and a normal body.
  fake_backend::Reply reply{200, R"({"id":1})", {}, "application/json"};
  unsigned long long port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
    // The only option that takes no value, so it is checked before the value check below.
    if (option == "--endless-body") {
      reply.endless = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "fake-backend: %s needs a value\n%s", argv[i], kUsage);
      return 2;
    }
    const std::string_view value = argv[++i];
    unsigned long long number = 0;
    // Parsed for every option, but only used where the option is numeric. The 2^40 cap rejects,
    // for example, --delay-ms 2000000000000.
    const bool numeric = parse_number(value, 1ULL << 40, number);
    if (option == "--body") {
      // Any text is taken, even an empty one. An empty body is then sent with no content.
      reply.body = value;
    } else if (option == "--port" && numeric && number <= 65535) {
      // 0 passes as well and means a free port chosen by the system.
      port = number;
    } else if (option == "--status" && numeric && number >= 100 && number <= 599) {
      reply.status = static_cast<int>(number);
    } else if (option == "--delay-ms" && numeric) {
      reply.delay = std::chrono::milliseconds{number};
    } else if (option == "--announced-length" && numeric) {
      reply.announced_length = number;
    } else if (option == "--port" || option == "--status" || option == "--delay-ms" ||
               option == "--announced-length") {
      std::fprintf(stderr, "fake-backend: %s: not a valid value: %s\n", argv[i - 1], argv[i]);
      return 2;
    } else {
      // Reached only by an unknown option, since every known one was handled above.
      std::fprintf(stderr, "fake-backend: unknown option %s\n%s", argv[i - 1], kUsage);
      return 2;
    }
  }

  // Ctrl-C and SIGTERM end the loop below, after the last requests are printed. Blocked before the
  // server's threads start, so that they inherit the mask and only sigtimedwait sees the signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // port is at most 65535 after parsing, so the cast keeps its value. A taken port makes on_port
  // return nullptr, handled next.
  const auto backend = fake_backend::FakeBackend::on_port(static_cast<std::uint16_t>(port));
  if (!backend) {
    std::fprintf(stderr, "fake-backend: cannot listen on 127.0.0.1:%llu (taken by another program?)\n", port);
    return 1;
  }
  // No path is scripted, so the fallback answers every path.
  backend->set_fallback(reply);
  // endl flushes, so a reader of a file or pipe sees the address line at once, before any request
  // arrives.
  std::cout << backend->url() << std::endl;

  // printed counts the requests already echoed. requests() returns every request recorded so far,
  // and only the new tail is printed.
  std::size_t printed = 0;
  const auto print_new = [&] {
    const auto requests = backend->requests();
    for (; printed < requests.size(); ++printed) {
      std::cout << requests[printed].method << ' ' << requests[printed].path << ' ' << requests[printed].body
                << std::endl;
    }
  };
  const timespec tick{0, 100'000'000};
  // sigtimedwait returns -1 when the 100 ms tick passes without a signal, so the loop prints new
  // requests about ten times a second. It returns the signal number once SIGINT or SIGTERM is
  // pending.
  while (sigtimedwait(&stop_signals, nullptr, &tick) < 0) {
    print_new();
  }
  // Catches requests that arrived between the last tick and the signal. The backend is destroyed
  // when main returns, which stops the server.
  print_new();
  return 0;
}
