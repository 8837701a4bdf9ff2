/*
 * Tests that the app writes each window's geometry to .window-state.json in its config folder when
 * run returns, and that restore puts it back on a window. A fresh backend's window takes the saved
 * geometry back but not its visibility. A file that cannot be read restores nothing, and saved
 * sizes below a window's minimum are raised to that minimum.
 */
#include "shell/window_state.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "shell_fixture.hpp"

namespace shell {
namespace {

using testing::ShellFixture;

// Visible is not among these flags, so the visibility applied below is neither restored nor
// expected back.
constexpr StateFlags kRemembered = StateFlags::Size | StateFlags::Position | StateFlags::Maximized |
                                   StateFlags::Decorations | StateFlags::Fullscreen;

TEST_F(ShellFixture, WindowStateIsSavedAtExitAndRestoredExplicitly) {
  make_app(testing::test_context(), kRemembered);
  auto window = backend_.headless_window("main");
  ASSERT_TRUE(window);
  WindowState moved;
  moved.x = 100;
  moved.y = 50;
  moved.width = 1000;
  moved.height = 700;
  moved.visible = true;
  ASSERT_TRUE(window->apply_state(moved, StateFlags::Size | StateFlags::Position | StateFlags::Visible));

  // The start callback exits at once with code 0; the state file exists afterwards, which shows it
  // was written during the run.
  const int code = app_->run([](App& app) { app.exit(0); }, [](App&, RunEvent&) {});
  EXPECT_EQ(code, 0);
  const auto path = dir_ / "config" / ".window-state.json";
  ASSERT_TRUE(std::filesystem::exists(path));

  // A fresh window at its configured geometry takes the saved one back, except visibility.
  headless::HeadlessBackend fresh;
  fresh.create_windows({testing::main_window_config()});
  auto restored = fresh.headless_window("main");
  // The window comes from a new backend, yet the state is read from the first app's file.
  ASSERT_TRUE(app_->window_state()->restore(*restored, kRemembered));
  const auto state = restored->state();
  EXPECT_EQ(state.x, 100);
  EXPECT_EQ(state.y, 50);
  EXPECT_EQ(state.width, 1000u);
  EXPECT_EQ(state.height, 700u);
  EXPECT_FALSE(state.visible);
}

TEST_F(ShellFixture, ABrokenWindowStateFileRestoresNothing) {
  make_app(testing::test_context(), kRemembered);
  std::filesystem::create_directories(dir_ / "config");
  std::ofstream(dir_ / "config" / ".window-state.json") << "{broken";
  auto window = backend_.headless_window("main");
  // restore still succeeds on the broken file and leaves the configured width of 1360.
  ASSERT_TRUE(app_->window_state()->restore(*window, kRemembered));
  EXPECT_EQ(window->state().width, 1360u);
  // Sizes below the window's minimum are raised to it.
  WindowStateFile file(dir_ / "config" / ".window-state.json", kRemembered);
  WindowState tiny;
  tiny.width = 10;
  tiny.height = 10;
  // Saving 10 by 10 and restoring gives 800 by 600, the minimum from main_window_config.
  ASSERT_TRUE(file.save({{"main", tiny}}));
  ASSERT_TRUE(file.restore(*window, kRemembered));
  EXPECT_EQ(window->state().width, 800u);
  EXPECT_EQ(window->state().height, 600u);
}

}  // namespace
}  // namespace shell
