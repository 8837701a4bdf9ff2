#pragma once
// Helpers of the gui tests: a private folder with a test page, the host program as a child whose
// JSON lines are read back, and X / D-Bus command-line tools run through the shell.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/testing/child_process.hpp"

namespace shell::gtk::testing {

struct CommandOutput {
  int code = -1;
  std::string out;
};

// Runs `command` through /bin/sh; standard error is dropped.
inline CommandOutput sh(const std::string& command) {
  CommandOutput result;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    result.out.append(buffer, got);
  }
  const int status = ::pclose(pipe);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  while (!result.out.empty() && (result.out.back() == '\n' || result.out.back() == ' ')) {
    result.out.pop_back();
  }
  return result;
}

inline std::string quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

// Polls `probe` every 100 ms until it gives a value or `timeout` passes.
template <class Probe>
auto poll_for(Probe probe, std::chrono::seconds timeout = std::chrono::seconds{30}) -> decltype(probe()) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto value = probe()) {
      return value;
    }
    if (std::chrono::steady_clock::now() > until) {
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
  }
}

class Program {
 public:
  Program(std::vector<std::string> argv, const std::filesystem::path& out)
      : out_(out),
        child_(
            std::make_unique<platform::testing::ChildProcess>(std::move(argv), out, out.string() + ".err")) {}

  [[nodiscard]] std::vector<nlohmann::json> lines() const {
    std::vector<nlohmann::json> out;
    std::ifstream file(out_);
    std::string line;
    while (std::getline(file, line)) {
      auto parsed = nlohmann::json::parse(line, nullptr, false);
      if (!parsed.is_discarded()) {
        out.push_back(std::move(parsed));
      }
    }
    return out;
  }
  // The first line for which `match` holds, waiting up to `timeout`.
  template <class Match>
  std::optional<nlohmann::json> wait_line(Match match,
                                          std::chrono::seconds timeout = std::chrono::seconds{60}) {
    return poll_for(
        [&]() -> std::optional<nlohmann::json> {
          for (auto& line : lines()) {
            if (match(line)) {
              return line;
            }
          }
          return std::nullopt;
        },
        timeout);
  }
  std::optional<nlohmann::json> wait_event(const std::string& name) {
    return wait_line([&](const nlohmann::json& line) { return line.value("event", "") == name; });
  }
  std::optional<int> wait(std::chrono::seconds timeout = std::chrono::seconds{90}) {
    return child_->wait(timeout);
  }
  void signal(int number) const { child_->signal(number); }
  [[nodiscard]] std::string errors() const {
    std::ifstream file(out_.string() + ".err");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // The last line of standard output that parses as JSON with an "ok" member (a self-test summary).
  [[nodiscard]] nlohmann::json summary() const {
    nlohmann::json found;
    for (auto& line : lines()) {
      if (line.is_object() && line.contains("ok") && line.contains("checks")) {
        found = line;
      }
    }
    return found;
  }

 private:
  std::filesystem::path out_;
  std::unique_ptr<platform::testing::ChildProcess> child_;
};

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "shell-gui-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(root_ / "pages");
    std::ofstream(root_ / "pages" / "index.html")
        << "<!doctype html><html><head><title>page</title></head><body>"
           "<button id=\"b\" onclick=\"document.getElementById('out').textContent='clicked'\">Click</button>"
           "<div id=\"out\"></div></body></html>";
    identifier_ =
        std::string("com.example.gui-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    // GLib prints every misuse of the toolkit that it catches ("Gtk-CRITICAL **", "Gdk-WARNING **",
    // ...) on standard error: no program of a test may have done any.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root_, error)) {
      if (!entry.path().string().ends_with(".out.err")) {
        continue;
      }
      std::ifstream file(entry.path());
      for (std::string line; std::getline(file, line);) {
        if (line.find("-CRITICAL **") != std::string::npos || line.find("-WARNING **") != std::string::npos) {
          ADD_FAILURE() << entry.path().filename().string() << ": " << line;
        }
      }
    }
    std::filesystem::remove_all(root_, error);
  }

  [[nodiscard]] std::filesystem::path write(const std::string& name, const std::string& text) const {
    std::ofstream(root_ / name) << text;
    return root_ / name;
  }

  // The host's command line with this test's identifier, data and pages, then `extra`.
  [[nodiscard]] std::vector<std::string> host_args(std::vector<std::string> extra) const {
    std::vector<std::string> argv{SHELL_GTK_HOST,
                                  "--identifier",
                                  identifier_,
                                  "--data",
                                  (root_ / "data").string(),
                                  "--assets",
                                  (root_ / "pages").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  std::unique_ptr<Program> start(std::vector<std::string> argv, const std::string& name = "host") {
    return std::make_unique<Program>(std::move(argv),
                                     root_ / (name + "-" + std::to_string(++started_) + ".out"));
  }

  // Starts the host with a self-test script and returns its exit code; `program` keeps its output.
  std::optional<int> run_selftest(const std::string& script, std::unique_ptr<Program>& program,
                                  std::vector<std::string> extra = {}) {
    const auto file = write("selftest-" + std::to_string(started_ + 1) + ".js", script);
    extra.insert(extra.end(), {"--selftest", file.string()});
    program = start(host_args(extra));
    return program->wait();
  }

  std::filesystem::path root_;
  std::string identifier_;
  int started_ = 0;
};

// The X window id of the visible window titled exactly `title`, when there is one.
inline std::optional<std::string> visible_window(const std::string& title) {
  auto found = sh("xdotool search --onlyvisible --name " + quote("^" + title + "$") + " | head -n 1");
  if (found.code != 0 || found.out.empty()) {
    return std::nullopt;
  }
  return found.out;
}

// A number of xwininfo's output ("Width", "Absolute upper-left X", ...).
inline std::optional<int> xwininfo_value(const std::string& window, const std::string& key) {
  const auto info = sh("xwininfo -id " + window);
  const auto at = info.out.find(key + ":");
  if (at == std::string::npos) {
    return std::nullopt;
  }
  return std::atoi(info.out.c_str() + at + key.size() + 1);
}

}  // namespace shell::gtk::testing
