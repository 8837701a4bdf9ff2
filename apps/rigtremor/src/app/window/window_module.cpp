// The desktop window on Linux: GTK 3 with WebKitGTK, built as the module the program loads when it
// opens a window (app/window_module.hpp).
#include "app/window_module.hpp"

#include <type_traits>
#include <utility>

#include "shell/gtk/gtk_backend.hpp"

extern "C" __attribute__((visibility("default"))) shell::Backend* rigtremor_window_backend(
    const app::WindowModuleOptions& options) {
  if (!shell::gtk::display_available()) {
    return nullptr;
  }
  shell::gtk::GtkOptions gtk;
  if (!options.selftest.empty()) {
    gtk.selftest = options.selftest;
  }
  gtk.automation = options.automation;
  gtk.arguments = options.arguments;
  // The backend's own answer to a second start shows, restores and focuses the window `main`.
  return new shell::gtk::GtkBackend(std::move(gtk));
}

static_assert(std::is_same_v<decltype(&rigtremor_window_backend), app::WindowModuleEntry>);
