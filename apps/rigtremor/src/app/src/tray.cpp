/*
 * Builds the tray icon with Show, pause/play and Quit items and routes menu and icon events to
 * window and playback actions. The icon and the pause_play item are kept in the TrayState slot, so
 * set_pause_play_label can relabel the item later and remove_tray can drop both.
 */
#include "app/tray.hpp"

#include "app/config.hpp"
#include "app/playback.hpp"
#include "app/states.hpp"
#include "shell/app.hpp"

namespace app {
namespace {

// The label names the action a click takes: paused shows "Play Effects".
const char* pause_play_label(bool paused) {
  return paused ? "Play Effects" : "Pause Effects";
}

// A failed resume keeps the effects paused and the label "Play Effects", so the menu never claims
// that effects play while the seat is silent.
void toggle_pause(shell::App& app) {
  // The flag is only read here; resume_playback and pause_playback set it themselves.
  if (app.state().get<IsPaused>()->value.load()) {
    (void)resume_playback(app);
  } else {
    (void)pause_playback(app);
  }
}

}  // namespace

support::Result<void, std::string> build_tray(shell::App& app) {
  // The first label follows IsPaused at build time.
  const bool paused = app.state().get<IsPaused>()->value.load();
  shell::TraySpec spec;
  spec.icon = default_window_icon();
  spec.tooltip = kTrayTooltip;
  spec.menu = {
      {"show", "Show App", true}, {"pause_play", pause_play_label(paused), true}, {"quit", "Quit", true}};
  // A left click shows the window through on_icon, on button release, instead of opening the menu.
  spec.menu_on_left_click = false;
  spec.on_menu = [&app](const std::string& id) {
    if (id == "show") {
      show_main_window(app);
    } else if (id == "quit") {
      app.exit(0);
    } else if (id == "pause_play") {
      toggle_pause(app);
    }
  };
  spec.on_icon = [&app](const shell::TrayIconEvent& event) {
    if (event.kind == shell::TrayIconEvent::Kind::Click && event.button == shell::MouseButton::Left &&
        event.state == shell::ButtonState::Up) {
      show_main_window(app);
    }
  };
  auto icon = app.backend().tray().create(std::move(spec));
  if (!icon) {
    return support::fail(icon.error().message);
  }
  // The item is looked up before the icon is moved into the slot.
  auto item = (*icon)->item("pause_play");
  auto tray = app.state().get<TrayState>();
  *tray->icon.lock() = std::move(*icon);
  *tray->pause_play.lock() = std::move(item);
  return {};
}

void remove_tray(shell::App& app) {
  auto tray = app.state().get<TrayState>();
  // With both reset, set_pause_play_label does nothing until the tray is built again.
  tray->icon.lock()->reset();
  tray->pause_play.lock()->reset();
}

void show_main_window(shell::App& app) {
  if (auto window = app.window(kMainWindow)) {
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
  }
}

void set_pause_play_label(shell::App& app, bool paused) {
  auto tray = app.state().get<TrayState>();
  auto item = tray->pause_play.lock();
  // Does nothing while no tray is built.
  if (*item) {
    (void)(*item)->set_label(pause_play_label(paused));
  }
}

void on_second_instance(shell::App& app) {
  show_main_window(app);
}

}  // namespace app
