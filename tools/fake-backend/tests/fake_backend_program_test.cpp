// The fake-backend program: prints its address, answers with the scripted reply, prints each request,
// runs with no input until SIGTERM, listens on a port it is given, and explains itself.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "fake_backend/fake_backend.hpp"
#include "platform/testing/child_process.hpp"
#include "server_models/client.hpp"

namespace {

using platform::testing::ChildProcess;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class FakeBackendProgram : public ::testing::Test {
 protected:
  void TearDown() override {
    std::filesystem::remove(out_);
    std::filesystem::remove(err_);
  }

  // The first line the program prints (its address), or "" when none came in time.
  std::string first_line() const {
    for (int i = 0; i < 2000; ++i) {
      const auto text = read_text(out_);
      if (const auto end = text.find('\n'); end != std::string::npos) {
        return text.substr(0, end);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return {};
  }

  const std::filesystem::path out_ =
      std::filesystem::temp_directory_path() / ("fake-backend-" + std::to_string(::getpid()) + ".out");
  const std::filesystem::path err_ =
      std::filesystem::temp_directory_path() / ("fake-backend-" + std::to_string(::getpid()) + ".err");
};

TEST_F(FakeBackendProgram, AnswersAndPrintsRequestsWithNoInputUntilSigterm) {
  // Standard input at its end from the start, as for a program started in the background.
  ChildProcess child(
      {RT_FAKE_BACKEND, "--status", "403", "--body", R"({"error":"invalid_token","message":null})"}, out_,
      err_);
  const auto url = first_line();
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url << read_text(err_);

  server_models::BackendSettings settings;
  settings.base_url = url;
  const auto reply = server_models::ServerClient(settings).post_update_permission({"1.0.2", 6});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().display_text(),
            "API error [403 Forbidden]: ErrorResponse { error: InvalidToken, message: None }");
  EXPECT_FALSE(child.wait(std::chrono::milliseconds{500})) << "it ended at the end of its input";

  EXPECT_EQ(child.stop(), 0);
  EXPECT_NE(read_text(out_).find(
                R"(POST /api/board/update/permission {"bootloader_version":"1.0.2","pcb_revision":6})"),
            std::string::npos)
      << read_text(out_);
}

TEST_F(FakeBackendProgram, ListensOnTheGivenPortAndRefusesATakenOne) {
  const auto taken = fake_backend::FakeBackend::on_port(0);
  ASSERT_TRUE(taken);
  // A free port: the one a backend just let go.
  std::uint16_t port = 0;
  {
    const auto probe = fake_backend::FakeBackend::on_port(0);
    ASSERT_TRUE(probe);
    port = probe->port();
  }
  {
    ChildProcess child({RT_FAKE_BACKEND, "--port", std::to_string(port)}, out_, err_);
    EXPECT_EQ(first_line(), "http://127.0.0.1:" + std::to_string(port)) << read_text(err_);
    EXPECT_EQ(child.stop(), 0);
  }
  ChildProcess busy({RT_FAKE_BACKEND, "--port", std::to_string(taken->port())}, out_, err_);
  EXPECT_EQ(busy.wait(std::chrono::seconds{20}), 1);
  EXPECT_NE(read_text(err_).find("cannot listen on 127.0.0.1:" + std::to_string(taken->port())),
            std::string::npos)
      << read_text(err_);
}

TEST_F(FakeBackendProgram, ExplainsItselfAndRefusesBadOptions) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string said;  // in the standard output for code 0, else in the error output
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "Runs until Ctrl-C or SIGTERM"},
      {{"-h"}, 0, "--body '{\"tracking_id\":1}'"},
      {{"--port"}, 2, "--port needs a value"},
      {{"--port", "70000"}, 2, "--port: not a valid value: 70000"},
      {{"--status", "ok"}, 2, "--status: not a valid value: ok"},
      {{"--colour", "red"}, 2, "unknown option --colour"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{RT_FAKE_BACKEND};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess child(argv, out_, err_);
    EXPECT_EQ(child.wait(std::chrono::seconds{20}), c.code) << c.args[0];
    EXPECT_NE(read_text(c.code == 0 ? out_ : err_).find(c.said), std::string::npos)
        << c.args[0] << ": " << read_text(out_) << read_text(err_);
  }
}

}  // namespace
