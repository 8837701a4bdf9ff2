// The whole headless application run inside the test process, against a private PulseAudio daemon
// holding the seat and a fake game: once its input ends, every thread it started has ended and the
// seat is silent. In a separate process a thread left behind would die unseen at exit; here it
// stays, and a stream left playing keeps sounding on the sink.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/run.hpp"
#include "audio/testing/pulse_server.hpp"
#include "audio/testing/signal.hpp"
#include "fake_backend/fake_backend.hpp"
#include "platform/testing/child_process.hpp"
#include "platform/testing/shared_memory_leftovers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

double loudest_channel(const audio::testing::CapturedAudio& audio) {
  double loudest = 0.0;
  for (std::size_t c = 0; c < audio.channels; ++c) {
    std::vector<float> channel;
    for (std::size_t i = c; i < audio.samples.size(); i += audio.channels) {
      channel.push_back(audio.samples[i]);
    }
    loudest = std::max(loudest, audio::testing::rms(channel));
  }
  return loudest;
}

// Standard input and output of the process replaced by pipes for the run, and given back after it.
class RedirectedStdio {
 public:
  RedirectedStdio() {
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    saved_in_ = ::dup(0);
    saved_out_ = ::dup(1);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~RedirectedStdio() {
    restore();
    ::close(output_);
  }
  RedirectedStdio(const RedirectedStdio&) = delete;
  RedirectedStdio& operator=(const RedirectedStdio&) = delete;

  void close_input() {
    if (input_ >= 0) {
      ::close(input_);
      input_ = -1;
    }
  }
  // Gives the process its own standard input and output back; the pipe's writing end goes with it,
  // so a reader of output() sees end of file once the program has let go of its copies too.
  void restore() {
    close_input();
    if (saved_in_ >= 0) {
      ::dup2(saved_in_, 0);
      ::dup2(saved_out_, 1);
      ::close(saved_in_);
      ::close(saved_out_);
      saved_in_ = saved_out_ = -1;
    }
  }
  // The program's output end (read it until end of file).
  [[nodiscard]] int output() const { return output_; }

 private:
  int saved_in_ = -1;
  int saved_out_ = -1;
  int input_ = -1;
  int output_ = -1;
};

TEST(ShutdownEndToEnd, EndOfInputEndsEveryThreadTheApplicationStartedAndSilencesTheSeat) {
  std::random_device random;
  const fs::path folder = fs::temp_directory_path() / ("rigtremor-shutdown-" + std::to_string(random()));
  fs::create_directories(folder / "home");
  const platform::testing::SharedMemoryLeftovers leftovers("rt-shutdown-");  // the game's pages
  const std::string prefix = leftovers.prefix() + "-";
  for (const auto* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_DOCUMENTS_DIR"}) {
    ::unsetenv(name);
  }
  ::setenv("HOME", (folder / "home").c_str(), 1);
  for (const auto* name : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    ::setenv(name, (folder / "home" / name).c_str(), 1);
  }
  ::setenv("RIGTREMOR_LOG", "info", 1);
  fake_backend::FakeBackend backend;
  ::setenv("RIGTREMOR_BACKEND_URL", backend.url().c_str(), 1);
  auto server = audio::testing::PulseServer::start({audio::testing::seat_sink()});
  ASSERT_TRUE(server) << server.error();
  platform::testing::ChildProcess game(
      {FAKEGAME_EXE, "acc", "--hz", "333", "--seconds", "60", "--shm-prefix", prefix}, folder / "game.txt");
  ASSERT_TRUE(game.started());
  auto playing = (*server)->capture("seat_haptics");
  ASSERT_TRUE(playing) << playing.error();

  const auto before = thread_names();
  {
    RedirectedStdio stdio;
    // Ends the input once the game's car states have flowed for a while: the seat is playing then.
    std::atomic<bool> saw_car_states{false};
    std::thread reader([&] {
      std::string text;
      char buffer[4096];
      ssize_t count = 0;
      while ((count = ::read(stdio.output(), buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
        if (!saw_car_states &&
            std::count_if(text.begin(), text.end(), [](char c) { return c == '\n'; }) > 50 &&
            text.find("\"car_state\"") != std::string::npos) {
          saw_car_states = true;
        }
      }
    });
    std::thread closer([&] {
      const auto until = std::chrono::steady_clock::now() + 90s;
      while (!saw_car_states && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
      }
      std::this_thread::sleep_for(2s);
      stdio.close_input();
    });
    app::RunOptions options;
    options.headless = true;
    options.car_state_every = 1;
    options.shm_prefix = prefix;
    EXPECT_EQ(app::run(options, (folder / "rigtremor").string()), 0);
    closer.join();
    stdio.restore();
    reader.join();
    EXPECT_TRUE(saw_car_states.load()) << "the game never reached the application";
  }
  EXPECT_EQ(thread_names(), before) << "threads left running after the run";

  auto played = (*playing)->stop();
  ASSERT_TRUE(played) << played.error();
  EXPECT_GT(loudest_channel(*played), 0.01) << "the seat never played";
  auto after = (*server)->capture("seat_haptics");
  ASSERT_TRUE(after) << after.error();
  std::this_thread::sleep_for(1s);
  auto tail = (*after)->stop();
  ASSERT_TRUE(tail) << tail.error();
  EXPECT_LT(loudest_channel(*tail), 1e-4) << "the seat still sounds after the run";
  fs::remove_all(folder);
}

}  // namespace
