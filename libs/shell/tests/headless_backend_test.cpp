/*
 * Tests of the headless backend, which drives App without a real window system. Each fixture test
 * runs the application through app_->run with a setup callback and a run-event callback. It then
 * checks what backend_ recorded: events it heard, windows, tray icons and scripted dialogs. Extra
 * threads stand in for outside callers, so some tests wait for backend_.running() or hand work to
 * the loop with post before acting.
 */
#include "shell/headless/headless_backend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

#include "shell_fixture.hpp"

namespace shell {
namespace {

using nlohmann::json;
using testing::ShellFixture;

// Setup asks to exit with 3, yet Ready and Exit are still delivered after setup returns, and the
// exit code becomes run's result.
TEST_F(ShellFixture, RunCallsSetupThenReadyAndEndsWithExit) {
  std::vector<std::string> seen;
  const int code = app_->run(
      [&](App& app) {
        seen.push_back("setup");
        // The main window already exists by the time setup runs.
        ASSERT_TRUE(app.window("main"));
        app.exit(3);
      },
      [&](App&, RunEvent& event) { seen.push_back(event.kind == RunEventKind::Ready ? "ready" : "exit"); });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"setup", "ready", "exit"}));
}

// A failing listener does not stop delivery to the others: backend_ still records all three
// events, while emit reports the extra listener's failure.
TEST_F(ShellFixture, EventsFromAnyThreadReachEveryListener) {
  backend_.listen_events(app_->events());
  std::vector<Event> extra;
  auto subscription = app_->events().listen([&](const Event& event) -> support::Result<void, EmitError> {
    extra.push_back(event);
    return support::fail(EmitError{"gone"});
  });
  // Emitting from another thread is allowed; the result is a failure here only because the extra
  // listener answers with an error.
  std::thread emitter([&] { EXPECT_FALSE(app_->events().emit("is_connected", json(true))); });
  emitter.join();
  // emit_json takes ready-made JSON text, and the error it returns carries the failing listener's
  // own message.
  ASSERT_TRUE(app_->events().emit_json("app_state", R"({"setup":true})").error().message == "gone");
  // Once the failing subscription is dropped, emits succeed again and extra stops growing, which
  // is why it ends with two events.
  subscription.reset();
  EXPECT_TRUE(app_->events().emit("import_profile", json("JSON Error")));
  const auto events = backend_.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "is_connected");
  // Payloads are kept as serialized JSON text, so the boolean is stored as the text true without
  // quotes.
  EXPECT_EQ(events[0].payload, "true");
  EXPECT_EQ(events[1].payload, R"({"setup":true})");
  EXPECT_EQ(extra.size(), 2u);
  EXPECT_FALSE(app_->events().emit("bad", json(std::string("\xff"))));  // not writable as JSON
}

// A listener with a name filter counts as listening only for names the filter accepts.
// wait_until_listened blocks until such a listener exists or its stop token fires.
TEST(EventBus, AListenerTakesTheEventsOfItsInterestAndProducersCanWaitForOne) {
  EventBus bus;
  std::vector<std::string> taken;
  const auto record = [&](const Event& event) -> support::Result<void, EmitError> {
    taken.push_back(event.name);
    return {};
  };
  EXPECT_FALSE(bus.listened("car_state"));
  auto others = bus.listen(record, [](std::string_view name) { return name != "car_state"; });
  EXPECT_FALSE(bus.listened("car_state"));
  EXPECT_TRUE(bus.listened("app_state"));
  // Emitting a name that no listener accepts still succeeds; the event simply reaches nobody.
  ASSERT_TRUE(bus.emit_json("car_state", "{}"));
  ASSERT_TRUE(bus.emit_json("app_state", "{}"));
  EXPECT_EQ(taken, std::vector<std::string>{"app_state"});

  std::stop_source stop;
  std::atomic<int> woken{-1};
  // woken starts at -1 so the main thread can tell "still waiting" apart from either result of the
  // wait.
  std::thread waiter([&] { woken = bus.wait_until_listened("car_state", stop.get_token()) ? 1 : 0; });
  // The short sleep gives the waiter time to block before any further listener arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(woken, -1);  // another listener's arrival does not count
  // A listener without a filter accepts every name, car_state included, which releases the waiter.
  auto all = bus.listen(record);
  waiter.join();
  EXPECT_EQ(woken, 1);
  EXPECT_TRUE(bus.listened("car_state"));
  // Dropping the handle unsubscribes, so car_state has no listener again.
  all.reset();
  EXPECT_FALSE(bus.listened("car_state"));

  std::thread stopped([&] { woken = bus.wait_until_listened("car_state", stop.get_token()) ? 1 : 0; });
  // Requesting stop ends the wait with false although no listener for car_state ever arrives.
  stop.request_stop();
  stopped.join();
  EXPECT_EQ(woken, 0);
}

// The first close is vetoed by the run callback, which hides the window instead. The second close
// comes after keep is cleared, so it closes the only window and the run loop ends with code 0.
TEST_F(ShellFixture, ACloseRequestCanBeRefusedAndTheLastWindowEndsTheApplication) {
  bool keep = true;
  std::vector<RunEventKind> kinds;
  std::thread closer([&] {
    // The thread waits for the loop to be running so that its close request arrives as a
    // CloseRequested run event.
    while (!backend_.running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(backend_.window("main")->close());  // refused: hidden instead
    // post hands the lambda to the loop, so keep changes and the second close happen on the thread
    // that runs the callback.
    backend_.post([&] {
      // The hidden window still exists; hiding it did not close it.
      EXPECT_TRUE(backend_.window("main"));
      keep = false;
      ASSERT_TRUE(backend_.window("main")->close());  // goes ahead: the last window ends the loop
    });
  });
  const int code = app_->run([](App&) {},
                             [&](App& app, RunEvent& event) {
                               kinds.push_back(event.kind);
                               if (event.kind == RunEventKind::CloseRequested && keep) {
                                 event.prevent_close = true;
                                 (void)app.window(event.window)->hide();
                               }
                             });
  closer.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(kinds, (std::vector<RunEventKind>{RunEventKind::Ready, RunEventKind::CloseRequested,
                                              RunEventKind::CloseRequested, RunEventKind::Exit}));
  // After the run, the closed window is gone from the backend.
  EXPECT_FALSE(backend_.window("main"));
}

// Covers the headless tray, dialog and window fakes. They record what was asked and let the test
// answer or fail in place of a user or the system.
TEST_F(ShellFixture, TrayModelDialogScriptAndWindowFlags) {
  std::vector<std::string> chosen;
  TraySpec spec;
  spec.tooltip = "tip";
  spec.menu = {{"show", "Show App"}, {"quit", "Quit"}};
  spec.on_menu = [&](const std::string& id) { chosen.push_back(id); };
  // create returns a handle, and the icon lives as long as that handle does.
  auto icon = backend_.tray().create(spec);
  ASSERT_TRUE(icon);
  ASSERT_TRUE((*icon)->item("show")->set_label("Shown"));
  EXPECT_EQ(backend_.headless_tray().icons().size(), 1u);
  // The fake exposes created icons and their items, so the label change is visible through it.
  EXPECT_EQ(backend_.headless_tray().icons()[0]->items()[0]->label(), "Shown");
  // click_menu plays a user's menu choice and calls on_menu with the item's id.
  EXPECT_TRUE(backend_.headless_tray().click_menu("quit"));
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
  icon->reset();  // dropping the last handle removes the icon
  EXPECT_TRUE(backend_.headless_tray().icons().empty());
  // The failure applies to the next create only, and its message comes back as the error.
  backend_.headless_tray().fail_next_create("no tray host");
  EXPECT_EQ(backend_.tray().create(spec).error().message, "no tray host");

  // script queues an answer for a coming dialog; each dialog consumes one queued answer.
  backend_.headless_dialogs().script(std::filesystem::path("/tmp/a.json"));
  EXPECT_EQ(backend_.dialogs().pick_file({"Import profile", {{"JSON Files", {"json"}}}, {}, {}}),
            std::filesystem::path("/tmp/a.json"));
  EXPECT_FALSE(
      backend_.dialogs().save_file({"Save File", {}, {}, "x"}).has_value());  // no answer left: cancelled
  // asked records every request in order, answered or not, so the cancelled save is the second
  // entry.
  ASSERT_EQ(backend_.headless_dialogs().asked().size(), 2u);
  EXPECT_EQ(backend_.headless_dialogs().asked()[1].options.file_name, "x");

  auto window = backend_.headless_window("main");
  window->minimize();
  ASSERT_TRUE(window->show());
  ASSERT_TRUE(window->set_focus());
  EXPECT_FALSE(window->focused());  // a minimized window takes no focus
  // Only after unminimize does set_focus actually give the window focus.
  ASSERT_TRUE(window->unminimize());
  ASSERT_TRUE(window->set_focus());
  EXPECT_TRUE(window->focused());
}

}  // namespace
}  // namespace shell
