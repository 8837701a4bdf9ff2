// The desktop window on Linux: GTK 3 with WebKitGTK.
#include "app/config.hpp"
#include "app/run.hpp"
#include "shell/gtk/gtk_backend.hpp"

namespace app {

std::unique_ptr<shell::Backend> make_desktop_backend(const RunOptions& options) {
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
  return std::make_unique<shell::gtk::GtkBackend>(std::move(gtk));
}

}  // namespace app
