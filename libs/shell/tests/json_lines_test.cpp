/*
 * Tests the JSON-lines driver, which reads one request per line from a file descriptor and hands
 * each to the application's command handler. It writes an answer line for each request and a line
 * for each emitted event to an output stream. The fixture routes commands through a Router holding
 * a synchronous echo, which also emits three car_state events, and a task-run later. run_lines
 * wires a pipe and a temporary file to a driver and runs the application until the input ends.
 */
#include "shell/headless/json_lines.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "shell/codec_args.hpp"
#include "shell_fixture.hpp"

namespace shell {
namespace {

using nlohmann::json;
using testing::ShellFixture;

class JsonLinesTest : public ShellFixture {
 protected:
  // The base fixture sets up app_ first, since the command handler is installed on it.
  void SetUp() override {
    ShellFixture::SetUp();
    router_.add(CommandSpec{"echo",
                            Runs::Sync,
                            {arg<std::string>("text")},
                            [](CommandContext& context, Args& args) -> CommandResult {
                              (void)context.app.events().emit("car_state", json{{"speed_kph", 1}});
                              (void)context.app.events().emit("car_state", json{{"speed_kph", 2}});
                              (void)context.app.events().emit("car_state", json{{"speed_kph", 3}});
                              return json(args.get<std::string>("text"));
                            }});
    router_.add(CommandSpec{"later", Runs::Task, {}, [](CommandContext&, Args&) -> CommandResult {
                              return json{{"done", true}};
                            }});
    // Every CommandCall the application receives is answered by router_.
    app_->set_command_handler([this](App& app, CommandCall& call) { return router_.handle(app, call); });
  }

  // Feeds `input` through a pipe, runs the application to the end of input, returns the output lines.
  std::vector<std::string> run_lines(const std::string& input, headless::JsonLinesOptions options = {}) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // The whole input is written before running, and the write end is then closed so the driver
    // sees end of input after the last line.
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    // Output goes to an unnamed temporary file so it can be rewound and read back after the run.
    std::FILE* output = std::tmpfile();
    int code = -1;
    {
      headless::JsonLinesDriver driver(*app_, backend_, fds[0], output, options);
      // start comes before run, and read_input is called from setup after app_state is emitted.
      // That is why app_state is the first output line.
      driver.start();
      code = app_->run(
          [&driver](App& app) {
            (void)app.events().emit("app_state", json{{"setup", false}});
            driver.read_input();
          },
          [](App&, RunEvent&) {});
    }
    ::close(fds[0]);
    EXPECT_EQ(code, 0);
    std::rewind(output);
    std::vector<std::string> lines;
    char buffer[4096];
    // fgets returns each line with its newline, which is stripped before the line is kept.
    while (std::fgets(buffer, sizeof buffer, output) != nullptr) {
      std::string line(buffer);
      if (!line.empty() && line.back() == '\n') {
        line.pop_back();
      }
      lines.push_back(line);
    }
    std::fclose(output);
    return lines;
  }

  Router router_;
};

// The blank line gets no answer; every other line gets exactly one. The request's id is echoed as
// given, so a string id stays a string, or is null when the line is not a JSON object. The last
// line has no trailing newline and is still answered.
TEST_F(JsonLinesTest, EveryLineGetsOneAnswerAndEventsArePrinted) {
  const auto lines = run_lines(
      "{\"id\":1,\"cmd\":\"echo\",\"args\":{\"text\":\"hi\"}}\n"
      "\n"
      "{\"id\":2,\"cmd\":\"nope\",\"args\":{}}\n"
      "{\"id\":\"three\",\"cmd\":\"echo\",\"args\":{}}\n"
      "{\"id\":4,\"cmd\":\"echo\",\"bytes\":[1,2]}\n"
      "not json\n"
      "{\"id\":6}\n"
      "{\"id\":7,\"cmd\":\"later\"}\n"
      "{\"id\":8,\"cmd\":\"echo\",\"args\":{\"text\":\"no newline\"}}");
  // The lines are compared as a set so their order does not matter. A set also merges identical
  // lines, which is why the car_state count is checked separately.
  const std::set<std::string> got(lines.begin(), lines.end());
  const std::set<std::string> expected = {
      R"({"event":"app_state","payload":{"setup":false}})",
      R"({"id":1,"ok":"hi"})",
      R"({"event":"car_state","payload":{"speed_kph":1}})",
      R"({"event":"car_state","payload":{"speed_kph":2}})",
      R"({"event":"car_state","payload":{"speed_kph":3}})",
      R"({"id":2,"err":"Command nope not found"})",
      R"({"id":"three","err":"invalid args `text` for command `echo`: command echo missing required key text"})",
      R"({"id":4,"err":"invalid args `text` for command `echo`: command echo expected a value for key text but the IPC call used a bytes payload"})",
      R"({"id":null,"err":"request: not a JSON object"})",
      R"x({"id":6,"err":"request: missing command name (\"cmd\")"})x",
      R"({"id":7,"ok":{"done":true}})",
      R"({"id":8,"ok":"no newline"})",
  };
  EXPECT_EQ(got, expected);
  // Three car_state events for each echo that ran (ids 1 and 8).
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("car_state") != std::string::npos; }),
            6);
  EXPECT_EQ(lines.front(), R"({"event":"app_state","payload":{"setup":false}})");
}

// car_state_every thins car_state output: with 2, the three events of one echo print as two lines,
// and with 0 none print at all.
TEST_F(JsonLinesTest, CarStateEventsCanBeThinned) {
  headless::JsonLinesOptions options;
  options.car_state_every = 2;
  auto lines = run_lines("{\"id\":1,\"cmd\":\"echo\",\"args\":{\"text\":\"a\"}}\n", options);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("car_state") != std::string::npos; }),
            2);
  options.car_state_every = 0;
  lines = run_lines("{\"id\":1,\"cmd\":\"echo\",\"args\":{\"text\":\"a\"}}\n", options);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("car_state") != std::string::npos; }),
            0);
}

}  // namespace
}  // namespace shell
