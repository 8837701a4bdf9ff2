// The real window under Xvfb: the page bridge (self-tests), window geometry, single instance, tray
// over dbusmenu, the global shortcut, file dialogs and a WebDriver session.
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

#include "gui_fixture.hpp"

namespace shell::gtk::testing {
namespace {

// Both self-tests use the same identifier and the same data folder from host_args, and
// run_selftest waits for the first host to exit before the second starts, so the localStorage
// value written by the first must be read back by the second.
TEST_F(GuiTest, SelfTestRoundTripRejectionWorkerEventRefusalAndStorageAcrossRestart) {
  std::unique_ptr<Program> first;
  // run_selftest names the script selftest-1.js (started_ + 1) and the output host-1.out, then
  // waits up to 90 s for the exit code.
  const auto code = run_selftest(R"JS(
    t.check('the entry page loads at the root path', location.href === 'app://localhost/', location.href);
    const api = window.__RT__;
    const echoed = await api.invoke('echo', {a: 1, text: 'grüße'});
    t.check('round trip', echoed.a === 1 && echoed.text === 'grüße', echoed);
    let rejected;
    try { await api.invoke('fail'); } catch (error) { rejected = error; }
    t.check('rejection', rejected === 'failed on purpose', rejected);
    let unknown;
    try { await api.invoke('no_such_command'); } catch (error) { unknown = error; }
    t.check('unknown command', unknown === 'Command no_such_command not found', unknown);
    let seen = null;
    const unlisten = await api.listen('worker_event', (event) => { seen = event.payload; });
    await api.invoke('emit_from_worker', {n: 7});
    await t.waitFor(() => seen);
    t.check('event from a worker thread', seen && seen.n === 7, seen);
    await unlisten();
    // The window takes only what its page listens to, and a page that starts listening wakes a
    // stream that waits for a listener.
    t.check('an event no page listens to is not taken', await api.invoke('listened', {event: 'unprinted.stream'}) === false);
    const woken = api.invoke('wait_listened', {event: 'unprinted.stream'});
    const unlistenStream = await api.listen('unprinted.stream', () => {});
    t.check('a page that listens is waited for', await woken === true);
    t.check('an event the page listens to is taken', await api.invoke('listened', {event: 'unprinted.stream'}) === true);
    await unlistenStream();
    t.check('and no more once it stops', await api.invoke('listened', {event: 'unprinted.stream'}) === false);
    let refused;
    try { await api.invoke('window.set_title', {title: 'x'}); } catch (error) { refused = error; }
    t.check('refused operation', refused === 'window.set_title not allowed (window main): not granted to any window',
            refused);
    localStorage.setItem('kept', 'across restarts');
  )JS",
                                 first);
  // An empty optional, as after a wait that never ended, also differs from 0; the summary and
  // standard error are printed for diagnosis.
  ASSERT_EQ(code, 0) << first->summary().dump() << first->errors();
  // The exit code alone is not enough: the last summary line must also report ok.
  EXPECT_TRUE(first->summary().value("ok", false));

  // This second run gets selftest-2.js and host-2.out, so it reads nothing left by the first run's
  // output.
  std::unique_ptr<Program> second;
  ASSERT_EQ(run_selftest("t.check('storage', localStorage.getItem('kept') === 'across restarts');", second),
            0)
      << second->summary().dump();
}

// A failed check and an uncaught throw must both end the host with code 1, not 0 and not a crash.
TEST_F(GuiTest, SelfTestWithAFailedCheckOrAThrowExitsOneWithTheSummary) {
  std::unique_ptr<Program> failed;
  // Two checks run; only the second fails, and it carries the detail text 'detail'.
  ASSERT_EQ(run_selftest("t.check('fine', true); t.check('broken', 1 === 2, 'detail');", failed), 1);
  const auto summary = failed->summary();
  EXPECT_FALSE(summary.value("ok", true));
  // The summary keeps every check in the order it ran, passed ones included, so index 1 is the
  // failed 'broken'.
  ASSERT_EQ(summary["checks"].size(), 2u);
  EXPECT_EQ(summary["checks"][1]["name"], "broken");
  EXPECT_EQ(summary["checks"][1]["detail"], "detail");

  std::unique_ptr<Program> thrown;
  // With no check at all, the thrown message must still reach the summary's "error" member.
  ASSERT_EQ(run_selftest("throw new Error('boom');", thrown), 1);
  EXPECT_NE(thrown->summary().value("error", "").find("boom"), std::string::npos) << thrown->summary().dump();
}

// Three phases: an unplaced window, a hidden start, then a shown start whose moved geometry must
// be restored by the next start with the same arguments.
TEST_F(GuiTest, WindowTitleIconSizesHiddenStartMinimumSizeAndRestoredGeometry) {
  {
    // Without a configured position the window asks for none: the window manager places it. (A
    // folder of its own: the geometry it leaves behind is not the next start's.)
    const std::string unplaced = "Unplaced " + identifier_;
    // These --identifier and --data values come after host_args' own, so they are the last ones on
    // the command line.
    auto host = start(host_args({"--identifier", identifier_ + "-unplaced", "--data",
                                 (root_ / "unplaced").string(), "--title", unplaced, "--show"}));
    // poll_for retries visible_window every 100 ms for up to 30 s; the result is the X window id
    // as text.
    const auto window = poll_for([&] { return visible_window(unplaced); });
    ASSERT_TRUE(window) << host->errors();
    const auto hints = sh("xprop -id " + *window + " WM_NORMAL_HINTS").out;
    EXPECT_NE(hints.find("minimum size"), std::string::npos) << hints;
    // "specified location" is a substring of both the program and the user forms of the hint, so
    // its absence rules out both.
    EXPECT_EQ(hints.find("specified location"), std::string::npos) << hints;
    // The host must end with code 0 on SIGTERM, like a clean quit.
    host->signal(SIGTERM);
    ASSERT_EQ(host->wait(), 0);
  }

  const std::string title = "Geometry " + identifier_;
  // The geometry is x,y,width,height: the shown window is expected at 20,20 and 900 by 700, and
  // never smaller than 800 by 600.
  const std::vector<std::string> window_args{"--title",       title,        "--geometry",
                                             "20,20,900,700", "--min-size", "800,600"};
  {
    auto hidden = start(host_args(window_args));
    // Only after the ready line is the window known to exist; the 500 ms pause gives a mapping
    // time to happen, since absence cannot be polled for.
    ASSERT_TRUE(hidden->wait_line([](const nlohmann::json& line) { return line.contains("ready"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds{500});
    EXPECT_FALSE(visible_window(title)) << "the window is created hidden";
    hidden->signal(SIGTERM);
    ASSERT_EQ(hidden->wait(), 0);
  }

  // Both shown starts take the same arguments, so the geometry the second gets can only come from
  // what the first left in the data folder.
  auto shown_args = window_args;
  shown_args.push_back("--show");
  auto first = start(host_args(shown_args));
  const auto window = poll_for([&] { return visible_window(title); });
  ASSERT_TRUE(window) << first->errors();
  // xwininfo_value reads the number after "Absolute upper-left X:", here 20 from --geometry.
  EXPECT_EQ(xwininfo_value(*window, "Absolute upper-left X"), 20);
  EXPECT_EQ(xwininfo_value(*window, "Absolute upper-left Y"), 20);
  EXPECT_EQ(xwininfo_value(*window, "Width"), 900);
  EXPECT_EQ(xwininfo_value(*window, "Height"), 700);
  const auto hints = sh("xprop -id " + *window + " WM_NORMAL_HINTS").out;
  EXPECT_NE(hints.find("program specified minimum size: 800 by 600"), std::string::npos) << hints;
  // Unlike the unplaced window, a configured position is asked for as a program-specified
  // location.
  EXPECT_NE(hints.find("program specified location"), std::string::npos) << hints;
  // Every size of the icon, for the window manager to choose from.
  const auto icons = sh("xprop -id " + *window + " _NET_WM_ICON").out;
  // xprop lists each entry of _NET_WM_ICON as "Icon (W x H)"; all three sizes must be present.
  for (const char* size : {"Icon (16 x 16)", "Icon (32 x 32)", "Icon (48 x 48)"}) {
    EXPECT_NE(icons.find(size), std::string::npos) << size;
  }

  // The window is moved to 140,90 and resized to 1000 by 750 from outside the program, as a user
  // or window manager would.
  ASSERT_EQ(sh("xdotool windowmove " + *window + " 140 90 windowsize " + *window + " 1000 750").code, 0);
  // Waits until the X server reports the new width of 1000 before giving the program time to see
  // it.
  ASSERT_TRUE(poll_for(
      [&] { return xwininfo_value(*window, "Width") == 1000 ? std::optional<int>(1) : std::nullopt; }));
  std::this_thread::sleep_for(std::chrono::milliseconds{500});  // the configure events reach the program
  // The next start passes --geometry 20,20,900,700 again but expects 140,90,1000,750, so the
  // geometry in effect at this SIGTERM must win over the command line.
  first->signal(SIGTERM);
  ASSERT_EQ(first->wait(), 0);

  auto second = start(host_args(shown_args));
  const auto again = poll_for([&] { return visible_window(title); });
  ASSERT_TRUE(again);
  EXPECT_EQ(xwininfo_value(*again, "Absolute upper-left X"), 140);
  EXPECT_EQ(xwininfo_value(*again, "Absolute upper-left Y"), 90);
  EXPECT_EQ(xwininfo_value(*again, "Width"), 1000);
  EXPECT_EQ(xwininfo_value(*again, "Height"), 750);
  second->signal(SIGTERM);
  EXPECT_EQ(second->wait(), 0);
}

// The second start must hand over to the first copy instead of opening a window of its own.
TEST_F(GuiTest, ASecondStartShowsAndFocusesTheFirstAndExitsZero) {
  const std::string title = "Single " + identifier_;
  // The first copy is started without --show, so its window stays hidden until the second start
  // asks.
  auto first = start(host_args({"--title", title}));
  ASSERT_TRUE(first->wait_line([](const nlohmann::json& line) { return line.contains("ready"); }));
  EXPECT_FALSE(visible_window(title));

  auto second = start(host_args({"--title", title, "--show"}));
  // The second copy must exit by itself with code 0 within 30 s.
  EXPECT_EQ(second->wait(std::chrono::seconds{30}), 0) << second->errors();
  // A zero timeout makes poll_for run the probe once and then give up, so this checks only the
  // lines the exited copy already wrote.
  EXPECT_FALSE(second->wait_line([](const nlohmann::json& line) { return line.contains("ready"); },
                                 std::chrono::seconds{0}))
      << "the second copy ran no setup";

  const auto window = poll_for([&] { return visible_window(title); });
  ASSERT_TRUE(window) << "the first copy shows its window";
  // xdotool prints the focused window id, compared as text with the id that visible_window found.
  EXPECT_TRUE(poll_for([&] {
    return sh("xdotool getwindowfocus").out == *window ? std::optional<int>(1) : std::nullopt;
  })) << "and focuses it";
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(), 0);
}

// The script stays running after the failed restart, waiting up to 40 s for its window to become
// visible through a later start.
TEST_F(GuiTest, ARestartWhoseNewCopyCannotStartKeepsTheSingleInstance) {
  // The installed folder holds no program: the new copy cannot be started, and this one goes on as
  // the running copy, so a later start is handed to it.
  std::filesystem::create_directories(root_ / "installed");
  const auto script = write("restart.js", R"JS(
    const api = window.__RT__;
    let refused = null;
    try { await api.invoke('process.restart'); } catch (error) { refused = error; }
    t.check('restart refused', typeof refused === 'string' && refused.startsWith('process.restart: '), refused);
    await api.invoke('event.emit', {event: 'restart_refused'});
    t.check('a later start reaches this copy', await t.waitFor(() => api.invoke('window.is_visible'), 40000));
  )JS");
  // --install-folder names the empty folder, so process.restart has no program to start.
  auto first =
      start(host_args({"--install-folder", (root_ / "installed").string(), "--selftest", script.string()}));
  // The second start is made only after the script reports the refusal, so the restart attempt is
  // already over.
  ASSERT_TRUE(first->wait_event("restart_refused")) << first->errors();
  // Started without --show; the first copy's script ends only once its window is visible, which
  // this start is expected to bring about.
  auto second = start(host_args({}));
  EXPECT_EQ(second->wait(std::chrono::seconds{30}), 0) << second->errors();
  EXPECT_FALSE(second->wait_line([](const nlohmann::json& line) { return line.contains("ready"); },
                                 std::chrono::seconds{0}))
      << "the later start ran no copy of its own";
  // Exit 0 here means every check of the first copy passed, the visibility one included.
  ASSERT_EQ(first->wait(), 0) << first->summary().dump() << first->errors();
}

// The object of the tray icon of process `pid` on the session bus that implements `interface`
// (com.canonical.dbusmenu: its menu; org.kde.StatusNotifierItem: the item): {bus name, path}.
std::optional<std::pair<std::string, std::string>> tray_object_of(int pid, const std::string& interface) {
  // ListNames returns every name on the session bus, well-known and unique ones together.
  const auto names =
      sh("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
         "--method org.freedesktop.DBus.ListNames");
  // Unique names look like ':1.42' inside single quotes; well-known names never start with a
  // colon.
  const std::regex unique("':[0-9.]+'");
  for (std::sregex_iterator it(names.out.begin(), names.out.end(), unique), end; it != end; ++it) {
    // Strips the surrounding quotes, so ':1.42' becomes :1.42.
    const auto name = it->str().substr(1, it->str().size() - 2);
    const auto owner =
        sh("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
           "--method org.freedesktop.DBus.GetConnectionUnixProcessID " +
           name);
    // gdbus prints the process id as "(uint32 1234,)"; only connections owned by `pid` are
    // searched further.
    if (owner.out != "(uint32 " + std::to_string(pid) + ",)") {
      continue;
    }
    const auto tree = sh("gdbus introspect --session --dest " + name + " --object-path / --recurse");
    std::istringstream lines(tree.out);
    std::string line;
    std::string node;
    // The path returned is the one on the nearest node line above the matching interface line,
    // which is the node that declares it.
    const std::regex node_line(R"(^\s*node (\S+) \{)");
    while (std::getline(lines, line)) {
      std::smatch match;
      if (std::regex_search(line, match, node_line)) {
        node = match[1];
      } else if (line.find("interface " + interface + " ") != std::string::npos) {
        return std::make_pair(name, node);
      }
    }
  }
  // No connection of that process exposes the interface yet; callers poll.
  return std::nullopt;
}

// Menu item ids by label, from dbusmenu's GetLayout.
std::map<std::string, std::string> tray_items(const std::pair<std::string, std::string>& menu) {
  // GetLayout with parent 0 and depth -1 returns the whole menu tree; the empty list asks for
  // every property.
  const auto layout = sh("gdbus call --session --dest " + menu.first + " --object-path " + menu.second +
                         " --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]'");
  std::map<std::string, std::string> items;
  // Captures each item's numeric id and its label property, for example id 3 with label 'Quit'.
  const std::regex item(R"(<\((\d+), \{[^}]*?'label': <'([^']*)'>)");
  for (std::sregex_iterator it(layout.out.begin(), layout.out.end(), item), end; it != end; ++it) {
    // Keyed by label, so two items with the same label leave only the last id seen.
    items[(*it)[2]] = (*it)[1];
  }
  return items;
}

// The page relabels one item, the test reads the labels over D-Bus and clicks "Show App", and the
// script ends when that click reaches the page.
TEST_F(GuiTest, TrayShowsItsLargestIconAndItsMenuLabelsAreReadAndClickedOverDbusmenu) {
  const auto script = write("tray.js", R"JS(
    const api = window.__RT__;
    let clicked = null;
    await api.listen('tray_menu', (event) => { clicked = event.payload.id; });
    await api.invoke('relabel', {id: 'pause_play', label: 'Play Effects'});
    await api.invoke('event.emit', {event: 'relabelled'});
    await t.waitFor(() => clicked, 40000);
    t.check('show chosen', clicked === 'show', clicked);
  )JS");
  // --tray makes the host create the tray icon; the script waits up to 40 s for a menu click.
  auto host = start(host_args({"--tray", "--selftest", script.string()}));
  // The ready line carries the host's pid, which tray_object_of uses to find its bus connection.
  const auto ready = host->wait_line([](const nlohmann::json& line) { return line.contains("ready"); });
  ASSERT_TRUE(ready);
  // A single immediate check that no tray_error line was written before ready.
  EXPECT_FALSE(host->wait_line([](const nlohmann::json& line) { return line.contains("tray_error"); },
                               std::chrono::seconds{0}));
  // The relabel call has returned before this event is emitted, so the new label is expected in
  // the menu.
  ASSERT_TRUE(host->wait_event("relabelled")) << host->summary().dump() << host->errors();
  // Polls because the menu may appear on the bus only some time after the page's calls.
  const auto menu =
      poll_for([&] { return tray_object_of((*ready)["pid"].get<int>(), "com.canonical.dbusmenu"); });
  ASSERT_TRUE(menu) << "the tray menu is on the session bus";
  // The item shows the icon's largest size: the panel scales it to its own.
  const auto item = tray_object_of((*ready)["pid"].get<int>(), "org.kde.StatusNotifierItem");
  ASSERT_TRUE(item);
  // Returns the first single-quoted string of the answer, or an empty string when there is none.
  const auto property = [&](const std::string& name) {
    const auto answer =
        sh("gdbus call --session --dest " + item->first + " --object-path " + item->second +
           " --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem " + name);
    std::smatch match;
    return std::regex_search(answer.out, match, std::regex("'([^']*)'")) ? match[1].str() : std::string();
  };
  std::ifstream png(std::filesystem::path(property("IconThemePath")) / (property("IconName") + ".png"),
                    std::ios::binary);
  // In a PNG the width and height are big-endian 32-bit numbers at bytes 16 to 19 and 20 to 23, so
  // bytes 19 and 23 are their low bytes.
  std::array<unsigned char, 24> header{};
  ASSERT_TRUE(png.read(reinterpret_cast<char*>(header.data()), header.size())) << "the tray's icon file";
  EXPECT_EQ(header[19], 48) << "width";
  EXPECT_EQ(header[23], 48) << "height";
  std::map<std::string, std::string> items;
  // The layout is read again until the relabelled item shows up.
  ASSERT_TRUE(poll_for([&] {
    items = tray_items(*menu);
    return items.contains("Play Effects") ? std::optional<int>(1) : std::nullopt;
  })) << "relabelled item";
  EXPECT_TRUE(items.contains("Show App"));
  EXPECT_TRUE(items.contains("Quit"));
  // No item may still carry the label Pause Effects.
  EXPECT_FALSE(items.contains("Pause Effects"));

  // The dbusmenu Event call sends "clicked" for the "Show App" id, with an empty string as data
  // and time 0.
  ASSERT_EQ(sh("gdbus call --session --dest " + menu->first + " --object-path " + menu->second +
               " --method com.canonical.dbusmenu.Event -- " + items["Show App"] + " clicked '<\"\">' 0")
                .code,
            0);
  // The click lets the script's wait end with clicked === 'show', so the host exits on its own.
  ASSERT_EQ(host->wait(), 0) << host->summary().dump();
  // The host also writes the chosen item as a "tray" line on standard output.
  EXPECT_TRUE(host->wait_line([](const nlohmann::json& line) { return line.value("tray", "") == "show"; }));
}

TEST_F(GuiTest, TheGlobalShortcutReachesThePageWhenPressed) {
  const auto script = write("shortcut.js", R"JS(
    const api = window.__RT__;
    const shortcut = 'CommandOrControl+Shift+E';
    t.check('not yet registered', !(await api.invoke('global_shortcut.is_registered', {shortcut})));
    await api.invoke('global_shortcut.register', {shortcut});
    t.check('registered', await api.invoke('global_shortcut.is_registered', {shortcut}));
    let pressed = null;
    await api.listen('global-shortcut', (event) => { pressed = event.payload; });
    await api.invoke('event.emit', {event: 'shortcut_ready'});
    await t.waitFor(() => pressed, 40000);
    t.check('pressed', pressed && pressed.shortcut === shortcut && pressed.state === 'Pressed', pressed);
    await api.invoke('global_shortcut.unregister_all');
    t.check('unregistered', !(await api.invoke('global_shortcut.is_registered', {shortcut})));
  )JS");
  // --show: the window is shown for the whole test.
  auto host = start(host_args({"--show", "--selftest", script.string()}));
  ASSERT_TRUE(host->wait_event("shortcut_ready")) << host->errors();
  std::optional<int> code;
  // Presses are repeated up to 20 times, each followed by a one-second wait for the host to exit,
  // so one press may be missed.
  for (int i = 0; i < 20 && !code; ++i) {
    // ctrl+shift+e is the Control form of the registered CommandOrControl+Shift+E.
    sh("xdotool key ctrl+shift+e");
    code = host->wait(std::chrono::seconds{1});
  }
  ASSERT_EQ(code, 0) << host->summary().dump();
}

TEST_F(GuiTest, FileDialogsAnswerFromTheTestScriptAndARealOneLeavesTheUiThreadFree) {
  // Each dialog call takes the next line: the first gets the path, the second "cancel" and answers
  // null, the third finds no line left and also answers null.
  const auto answers = write("answers.txt", (root_ / "chosen profile.json").string() + "\ncancel\n");
  ::setenv("RT_SHELL_DIALOG_SCRIPT", answers.c_str(), 1);
  std::unique_ptr<Program> scripted;
  const auto code = run_selftest(R"JS(
    const api = window.__RT__;
    const first = await api.invoke('dialog.open', {title: 'Import', filters: [{name: 'Profiles', extensions: ['json']}]});
    t.check('scripted path', typeof first === 'string' && first.endsWith('/chosen profile.json'), first);
    t.check('cancelled', (await api.invoke('dialog.save', {title: 'Export', defaultPath: '/tmp/x.json'})) === null);
    t.check('no answer left', (await api.invoke('dialog.open', {title: 'More'})) === null);
  )JS",
                                 scripted);
  ::unsetenv("RT_SHELL_DIALOG_SCRIPT");
  ASSERT_EQ(code, 0) << scripted->summary().dump();

  const auto script = write("native.js", R"JS(
    const api = window.__RT__;
    const pending = api.invoke('dialog.open', {title: 'Pick one'});
    await t.sleep(300);
    const echoed = await api.invoke('echo', {still: 'answering'});
    t.check('UI thread free while the dialog is open', echoed.still === 'answering');
    await api.invoke('event.emit', {event: 'dialog_open'});
    t.check('closed dialog answers null', (await pending) === null);
  )JS");
  auto host = start(host_args({"--show", "--selftest", script.string()}));
  ASSERT_TRUE(host->wait_event("dialog_open")) << host->errors();
  // The native dialog is found by its title "Pick one" once the script has shown the UI thread
  // still answers.
  const auto dialog = poll_for([&] { return visible_window("Pick one"); });
  ASSERT_TRUE(dialog) << "the native dialog is shown";
  std::optional<int> exit;
  for (int i = 0; i < 20 && !exit; ++i) {
    // Escape closes the dialog, letting the pending call answer null and the script end; it is
    // retried up to 20 times as the key may arrive before focus.
    sh("xdotool windowfocus --sync " + *dialog + " key Escape");
    exit = host->wait(std::chrono::seconds{1});
  }
  ASSERT_EQ(exit, 0) << host->summary().dump();
}

// Neither dialog gets an answer from a user; the only way out is SIGTERM, and both calls must
// still report.
TEST_F(GuiTest, AFileDialogOpenOrAskedAsTheProgramEndsAnswersNoFileAndTheExitGoesOn) {
  // One dialog shown when the program is told to end, one asked by a task once its loop has ended
  // (its job is never shown): both callers get no file, and the program ends.
  const auto script = write("dialogs.js", R"JS(
    const api = window.__RT__;
    await api.invoke('ask_file', {title: 'Shown at the end'});
    await api.invoke('ask_file', {title: 'Asked after the end', after_exit: true});
    await api.invoke('event.emit', {event: 'asked'});
    await new Promise(() => {});  // until the program is told to end
  )JS");
  auto host = start(host_args({"--show", "--selftest", script.string()}));
  ASSERT_TRUE(host->wait_event("asked")) << host->errors();
  ASSERT_TRUE(poll_for([&] { return visible_window("Shown at the end"); })) << "the dialog is shown";
  // The first dialog is still on screen when the signal arrives.
  host->signal(SIGTERM);
  ASSERT_EQ(host->wait(), 0) << host->errors();
  // After the exit the output is complete, so each answer line is looked for once, with no
  // waiting.
  for (const char* title : {"Shown at the end", "Asked after the end"}) {
    const auto answer =
        host->wait_line([&](const nlohmann::json& line) { return line.value("asked", "") == title; },
                        std::chrono::seconds{0});
    ASSERT_TRUE(answer) << title << ": the caller got its answer\n" << host->errors();
    // A dialog ended by the exit answers with a null path, not a missing one.
    EXPECT_TRUE((*answer)["path"].is_null()) << answer->dump();
  }
}

TEST_F(GuiTest, AWorkerCallThatGaveUpOnTheBusyUiThreadNeverRunsLate) {
  std::unique_ptr<Program> host;
  // --ui-call-timeout-ms 2000 makes a worker give up after 2 s while the UI thread is held busy.
  const auto code = run_selftest(R"JS(
    const api = window.__RT__;
    // The UI thread is held until the worker's show has given up; its job must not run afterwards.
    const late = await api.invoke('show_from_worker', {busy: true});
    t.check('the worker gave up', typeof late === 'string' && late.includes('did not answer in time'), late);
    await api.invoke('echo', {});
    t.check('its job never ran', (await api.invoke('window.is_visible')) === false);
    t.check('a worker whose job is taken in time', (await api.invoke('show_from_worker', {busy: false})) === null);
    t.check('shows the window', await api.invoke('window.is_visible'));
  )JS",
                                 host, {"--ui-call-timeout-ms", "2000"});
  ASSERT_EQ(code, 0) << host->summary().dump() << host->errors();
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // The port comes back in network byte order.
  const int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// Each request goes through curl with a 60 s limit; a non-null body is sent as JSON.
nlohmann::json webdriver(const std::string& method, const std::string& url,
                         const nlohmann::json& body = nullptr) {
  std::string command = "curl -s -m 60 -X " + method + " " + quote(url);
  if (!body.is_null()) {
    command += " -H 'Content-Type: application/json' -d " + quote(body.dump());
  }
  // allow_exceptions is false, so unparsable output gives a discarded value, which is not an
  // object.
  return nlohmann::json::parse(sh(command).out, nullptr, false);
}

// A WebDriver element reference is an object with a single member, whose value is the element id.
std::string element_id(const nlohmann::json& answer) {
  if (!answer.is_object() || !answer.contains("value") || !answer["value"].is_object() ||
      answer["value"].empty()) {
    return {};
  }
  return answer["value"].begin()->is_string() ? answer["value"].begin()->get<std::string>() : std::string();
}

TEST_F(GuiTest, AWebDriverSessionDrivesTheRealWindow) {
  const int port = free_port();
  // Output goes to webdriver-1.out in the test folder; the driver is killed by nothing here but
  // the fixture.
  auto driver = start({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)}, "webdriver");
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // The driver is ready once /status answers with any JSON object.
  ASSERT_TRUE(poll_for(
      [&] { return webdriver("GET", base + "/status").is_object() ? std::optional<int>(1) : std::nullopt; }));
  // The driver starts the host itself: its path goes as the binary and the rest of the command
  // line as args.
  auto args = host_args({"--show", "--automation"});
  const std::string binary = args.front();
  args.erase(args.begin());
  const auto session =
      webdriver("POST", base + "/session",
                {{"capabilities",
                  {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}});
  ASSERT_TRUE(session.contains("value") && session["value"].contains("sessionId")) << session.dump();
  const auto id = session["value"]["sessionId"].get<std::string>();
  const auto url = base + "/session/" + id;
  const auto button =
      element_id(webdriver("POST", url + "/element", {{"using", "css selector"}, {"value", "#b"}}));
  ASSERT_FALSE(button.empty());
  // The click's answer is not checked; the page's text below shows its effect.
  webdriver("POST", url + "/element/" + button + "/click", nlohmann::json::object());
  const auto out =
      element_id(webdriver("POST", url + "/element", {{"using", "css selector"}, {"value", "#out"}}));
  ASSERT_FALSE(out.empty());
  // The button's onclick writes "clicked" into #out, so the click ran in the real page.
  EXPECT_EQ(webdriver("GET", url + "/element/" + out + "/text")["value"], "clicked");
  // Deleting the session ends the host the driver started.
  webdriver("DELETE", url);
}

}  // namespace
}  // namespace shell::gtk::testing
