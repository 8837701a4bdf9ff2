/*
 * Builds the GTK window backend on POSIX desktops, and asks in a modal GTK dialog whether to close
 * while an update runs. make_desktop_backend fails early when no display can be reached, so the
 * caller gets a readable error before any window is created.
 */
#include <gtk/gtk.h>

#include <cstring>

#include "shell/gtk/gtk_backend.hpp"
#include "updater/desktop.hpp"
#include "updater/run.hpp"

namespace updater {

support::Result<std::unique_ptr<shell::Backend>, std::string> make_desktop_backend(
    const CommandLine& line, std::vector<std::string> arguments) {
  if (!shell::gtk::display_available()) {
    return support::fail(std::string("no desktop window can be opened (no display)"));
  }
  shell::gtk::GtkOptions gtk;
  gtk.automation = line.automation;
  // The updater's own lock refuses a second copy (also without a window).
  gtk.single_instance = false;
  gtk.arguments = std::move(arguments);
  return std::unique_ptr<shell::Backend>(std::make_unique<shell::gtk::GtkBackend>(std::move(gtk)));
}

bool confirm_close_while_updating() {
  // Looks for the updater's visible main window by its title to parent the dialog. When none is
  // found, the dialog opens without a parent.
  GtkWindow* parent = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    const char* title = gtk_window_get_title(window);
    if (title != nullptr && std::strcmp(title, kWindowTitle) == 0 &&
        gtk_widget_get_visible(GTK_WIDGET(window))) {
      parent = window;
      break;
    }
  }
  // Frees only the list; the windows in it belong to GTK.
  g_list_free(toplevels);

  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", "The firmware update is still running.");
  gtk_window_set_title(GTK_WINDOW(dialog), kCloseQuestionTitle);
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      "Closing the updater now stops it, and your TarvikHaptics device may not start until it is updated "
      "again. Close anyway?");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Keep updating", GTK_RESPONSE_CANCEL, "_Close anyway",
                         GTK_RESPONSE_ACCEPT, nullptr);
  // Keep updating is the default, so pressing Enter does not close the updater.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  // Blocks in a nested main loop until a button is pressed or the dialog is dismissed. Dismissing
  // gives a response other than ACCEPT, so it counts as keep updating.
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response == GTK_RESPONSE_ACCEPT;
}

}  // namespace updater
