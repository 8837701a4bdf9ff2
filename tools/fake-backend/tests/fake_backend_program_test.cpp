// The fake-backend program: prints its address, answers with the scripted reply, prints each request.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/testing/child_process.hpp"
#include "server_models/client.hpp"

namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FakeBackendProgram, PrintsItsAddressAnswersAndPrintsRequests) {
  const auto out =
      std::filesystem::temp_directory_path() / ("fake-backend-" + std::to_string(::getpid()) + ".out");
  platform::testing::ChildProcess child(
      {RT_FAKE_BACKEND, "--status", "403", "--body", R"({"error":"invalid_token","message":null})"}, out, {},
      platform::testing::ChildProcess::Input::Pipe);
  std::string url;
  for (int i = 0; i < 2000 && url.empty(); ++i) {
    const auto text = read_text(out);
    if (const auto end = text.find('\n'); end != std::string::npos) {
      url = text.substr(0, end);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
  }
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;

  server_models::BackendSettings settings;
  settings.base_url = url;
  const auto reply = server_models::ServerClient(settings).post_update_permission({"1.0.2", 6});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().display_text(),
            "API error [403 Forbidden]: ErrorResponse { error: InvalidToken, message: None }");

  child.close_input();
  EXPECT_EQ(child.wait(std::chrono::seconds{20}), 0);
  EXPECT_NE(read_text(out).find(
                R"(POST /api/board/update/permission {"bootloader_version":"1.0.2","pcb_revision":6})"),
            std::string::npos)
      << read_text(out);
  std::filesystem::remove(out);
}

}  // namespace
