/*
 * Tests Router, which decodes each command's declared state and page arguments in declaration
 * order before it runs the body, and the Responder that carries each call's one answer. SetUp
 * registers a set of commands and sends every App command through router_.handle, so the fixture's
 * call() reaches them the way a page would. The cases pin the exact error texts for each argument
 * kind and for bytes and non-object payloads, along with name matching, error values, JSON writing
 * failures, refusal of foreign origins and Task commands answered from a worker thread.
 */
#include "shell/router.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "shell/codec_args.hpp"
#include "shell_fixture.hpp"
#include "support/json_record.hpp"

namespace routertest {

// Names are matched exactly, so "green" is refused. The function-local static builds the name
// table once and returns the same object on every call.
enum class Color { Red, Green };
const support::json::EnumType& json_enum(std::type_identity<Color>) {
  static const auto type = support::json::enumeration<Color>(
      "Color", {{Color::Red, "Red", "Red"}, {Color::Green, "Green", "Green"}});
  return type;
}

// Both members are u8, so 256 is rejected. The record also accepts an array that lists its values
// in field order, as in DecodesEveryArgumentKindAndIgnoresExtraMembers.
struct Gains {
  std::uint8_t seat = 0;
  std::uint8_t backrest = 0;
};
const support::json::RecordType& json_record(std::type_identity<Gains>) {
  using support::json::field;
  static const auto type =
      support::json::record<Gains>("Gains", field("seat", &Gains::seat), field("backrest", &Gains::backrest));
  return type;
}

// Counter is managed with value 7 in SetUp. NeverManaged is only declared and never managed; it
// serves the "state not managed" error.
struct Counter {
  int value = 0;
};
struct NeverManaged;

}  // namespace routertest

namespace shell {
namespace {

using nlohmann::json;
using routertest::Color;
using routertest::Counter;
using routertest::Gains;
using testing::ShellFixture;

class RouterTest : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    // State is registered on the app before any call; state_arg looks it up again on each call.
    app_->state().manage_or_die(std::make_shared<Counter>(Counter{7}));

    // Declaration order (state, then name, zone, enabled, color, gain) sets which failing argument
    // is reported first.
    router_.add(
        CommandSpec{"with_args",
                    Runs::Sync,
                    {state_arg<Counter>("counter"), arg<std::string>("name"), arg<std::uint16_t>("zone"),
                     arg<bool>("enabled"), arg<Color>("color"), arg<Gains>("gain")},
                    [](CommandContext&, Args& args) -> CommandResult {
                      const auto& gain = args.get<Gains>("gain");
                      return json{{"counter", args.state<Counter>("counter").value},
                                  {"name", args.get<std::string>("name")},
                                  {"zone", args.get<std::uint16_t>("zone")},
                                  {"enabled", args.get<bool>("enabled")},
                                  {"color", args.get<Color>("color") == Color::Green ? "Green" : "Red"},
                                  {"gain", {gain.seat, gain.backrest}}};
                    }});
    router_.add(CommandSpec{"state_only",
                            Runs::Sync,
                            {state_arg<Counter>("counter")},
                            [](CommandContext&, Args& args) -> CommandResult {
                              return json(args.state<Counter>("counter").value);
                            }});
    // The state argument comes first, so its missing state is reported even though fileName is
    // missing too.
    router_.add(CommandSpec{"unmanaged",
                            Runs::Sync,
                            {state_arg<routertest::NeverManaged>("replay"), arg<std::string>("fileName")},
                            [](CommandContext&, Args&) -> CommandResult { return json(); }});
    // fail(json()) gives an error reply whose text is "null", not an empty string.
    router_.add(CommandSpec{"null_error", Runs::Sync, {}, [](CommandContext&, Args&) -> CommandResult {
                              return support::fail(json());
                            }});
    router_.add(CommandSpec{"text_error", Runs::Sync, {}, [](CommandContext&, Args&) -> CommandResult {
                              return support::fail(json("Seat not ready"));
                            }});
    // The body is left empty: arguments are still decoded, and then the reply says the command is
    // not available yet.
    router_.add(CommandSpec{"declared_only", Runs::Sync, {arg<std::string>("name")}, {}});
    // The string is not valid UTF-8, so writing the reply's JSON fails.
    router_.add(CommandSpec{"bad_utf8", Runs::Sync, {}, [](CommandContext&, Args&) -> CommandResult {
                              return json(std::string("\xff\xfe"));
                            }});
    // The lambda captures this, so commands added to router_ later, such as slow_task, are routed
    // too.
    app_->set_command_handler([this](App& app, CommandCall& call) { return router_.handle(app, call); });
  }

  // A payload that passes every check; each argument case changes or removes one key of it.
  json valid_args() const {
    return json{{"name", "x"},
                {"zone", 3},
                {"enabled", true},
                {"color", "Green"},
                {"gain", {{"seat", 80}, {"backrest", 100}}}};
  }

  Router router_;
};

TEST_F(RouterTest, DecodesEveryArgumentKindAndIgnoresExtraMembers) {
  auto args = valid_args();
  // A member no command declares is ignored.
  args["unused"] = {1, 2, 3};
  EXPECT_EQ(call("with_args", args), ok(json{{"counter", 7},
                                             {"name", "x"},
                                             {"zone", 3},
                                             {"enabled", true},
                                             {"color", "Green"},
                                             {"gain", {80, 100}}}));
  args["gain"] = {50, 60};  // the array form of a record
  // Compares the raw reply text; nlohmann::json keeps object keys sorted, hence the alphabetical
  // order.
  EXPECT_EQ(call("with_args", args).json,
            R"({"color":"Green","counter":7,"enabled":true,"gain":[50,60],"name":"x","zone":3})");
}

struct ArgumentCase {
  const char* what;
  const char* key;
  json value;  // replaces the key's value; null json with remove=true removes it
  bool remove;
  const char* expected;
};

// Every decoding error reads "invalid args `<key>` for command `<name>`: <reason>", and the reason
// names the kind expected.
TEST_F(RouterTest, ArgumentErrorsNameTheKeyTheCommandAndTheReason) {
  const ArgumentCase cases[] = {
      {"missing text", "name", json(), true,
       "invalid args `name` for command `with_args`: command with_args missing required key name"},
      {"text of wrong type", "name", json(5), false,
       "invalid args `name` for command `with_args`: invalid type: integer `5`, expected a string"},
      {"null text", "name", json(), false,
       "invalid args `name` for command `with_args`: invalid type: null, expected a string"},
      {"boolean of wrong type", "enabled", json("yes"), false,
       "invalid args `enabled` for command `with_args`: invalid type: string \"yes\", expected a boolean"},
      {"u16 negative", "zone", json(-1), false,
       "invalid args `zone` for command `with_args`: invalid value: integer `-1`, expected u16"},
      {"u16 above 65535", "zone", json(70000), false,
       "invalid args `zone` for command `with_args`: invalid value: integer `70000`, expected u16"},
      {"u16 with a fraction", "zone", json(1.5), false,
       "invalid args `zone` for command `with_args`: invalid type: floating point `1.5`, expected u16"},
      {"enum of unknown name", "color", json("green"), false,
       "invalid args `color` for command `with_args`: unknown variant `green`, expected `Red` or `Green`"},
      {"record missing a member", "gain", json{{"seat", 80}}, false,
       "invalid args `gain` for command `with_args`: missing field `backrest`"},
      {"record member out of range", "gain", json{{"seat", 256}, {"backrest", 1}}, false,
       "invalid args `gain` for command `with_args`: invalid value: integer `256`, expected u8"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so exactly one key is wrong.
    auto args = valid_args();
    if (c.remove) {
      args.erase(c.key);
    } else {
      args[c.key] = c.value;
    }
    EXPECT_EQ(call("with_args", args), err(c.expected)) << c.what;
  }
}

TEST_F(RouterTest, TheFirstFailingArgumentInDeclarationOrderIsReported) {
  // With every key missing, "name" is reported, since it is the first page argument declared.
  EXPECT_EQ(call("with_args", json::object()),
            err("invalid args `name` for command `with_args`: command with_args missing required key name"));
  // A state argument declared first is looked up first, even when a UI argument is missing.
  EXPECT_EQ(
      call("unmanaged", json::object()),
      err("state not managed for field `replay` on command `unmanaged`. The state must be registered before "
          "this command is used."));
}

TEST_F(RouterTest, BytesPayloadsAndNonObjectPayloads) {
  // A bytes payload, and an array in place of an object, both fail on the first page argument. A
  // command with no page arguments returns its result whatever the payload.
  EXPECT_EQ(
      call("with_args", Bytes{1, 2, 3}),
      err("invalid args `name` for command `with_args`: command with_args expected a value for key name but "
          "the IPC call used a bytes payload"));
  EXPECT_EQ(call("with_args", json::array({"x", 3})),
            err("invalid args `name` for command `with_args`: command with_args missing required key name"));
  // A command without UI arguments never looks at the payload.
  EXPECT_EQ(call("state_only", json::array({1})), ok(7));
  EXPECT_EQ(call("state_only", Bytes{9}), ok(7));
}

TEST_F(RouterTest, NamesMatchExactly) {
  for (const std::string name : {"nope", "State_only", "state_only ", "state_onl", ""}) {
    // Names are case-sensitive and not trimmed, and the empty name is looked up like any other.
    EXPECT_EQ(call(name), err("Command " + name + " not found")) << name;
  }
}

TEST_F(RouterTest, ErrorValuesAreTextsOrNull) {
  // err(json()) dumps to "null", the same text the second line checks directly.
  EXPECT_EQ(call("null_error"), err(json()));
  EXPECT_EQ(call("null_error").json, "null");
  EXPECT_EQ(call("text_error"), err("Seat not ready"));
  EXPECT_EQ(call("declared_only", json{{"name", "a"}}), err("Command declared_only is not available yet"));
  // Arguments are still checked exactly before the missing body is noticed.
  EXPECT_EQ(call("declared_only", json::object()), err("invalid args `name` for command `declared_only`: "
                                                       "command declared_only missing required key name"));
}

TEST_F(RouterTest, AValueThatCannotBeWrittenAnswersTheWritersError) {
  // Only the substring "invalid UTF-8" is checked, so the reply may carry more text around the
  // writer's message.
  const auto reply = call("bad_utf8");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.json.find("invalid UTF-8"), std::string::npos) << reply.json;
}

TEST_F(RouterTest, TaskCommandsReturnAtOnceAndAnswerFromTheTask) {
  // The body polls release, so it keeps its worker busy until the test sets the flag after the
  // synchronous call has been answered.
  std::atomic<bool> release{false};
  std::atomic<std::thread::id> ran_on{};
  router_.add(CommandSpec{"slow_task",
                          Runs::Task,
                          {arg<std::uint16_t>("zone")},
                          [&](CommandContext&, Args& args) -> CommandResult {
                            ran_on = std::this_thread::get_id();
                            while (!release) {
                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                            }
                            return json(args.get<std::uint16_t>("zone"));
                          }});
  std::promise<Reply> answered;
  CommandCall slow;
  slow.name = "slow_task";
  slow.payload = json{{"zone", 4}};
  slow.window = "main";
  slow.origin = testing::kAppOrigin;
  // The responder fulfils the promise from whichever thread answers.
  slow.responder = Responder("slow_task", [&](Reply reply) { answered.set_value(std::move(reply)); });
  app_->invoke(std::move(slow));         // returns while the task still waits
  EXPECT_EQ(call("state_only"), ok(7));  // a later synchronous call is answered first
  release = true;
  auto future = answered.get_future();
  // The 30-second wait turns a lost answer into a failure instead of a hang.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(future.get(), ok(4));
  // A different thread id shows the body ran on a task worker, not on the calling thread.
  EXPECT_NE(ran_on.load(), std::this_thread::get_id());
  // Argument errors of task commands come from the task as well.
  EXPECT_EQ(
      call("slow_task", json{{"zone", 1.5}}),
      err("invalid args `zone` for command `slow_task`: invalid type: floating point `1.5`, expected u16"));
}

TEST_F(RouterTest, CallsFromAnotherOriginReachNoCommand) {
  // Only the word "refused" is checked, not the full refusal text.
  const auto reply = call("state_only", json::object(), "https://example.com");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.json.find("refused"), std::string::npos) << reply.json;
}

TEST(ResponderTest, AnswersOnceAndNeverLeavesTheCallerWaiting) {
  std::vector<Reply> replies;
  {
    // A copy shares its original's answer: resolve(1) on the copy sends "1", and the later reject
    // is dropped, yet the original reports answered().
    Responder responder("cmd", [&](Reply reply) { replies.push_back(std::move(reply)); });
    Responder copy = responder;
    copy.resolve(1);
    responder.reject("late");
    EXPECT_TRUE(responder.answered());
  }
  {
    // A responder destroyed without an answer sends an error reply, so its caller is never left
    // waiting.
    Responder dropped("cmd", [&](Reply reply) { replies.push_back(std::move(reply)); });
  }
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], (Reply{true, "1"}));
  EXPECT_EQ(replies[1], (Reply{false, "\"command cmd ended without an answer\""}));
}

}  // namespace
}  // namespace shell
