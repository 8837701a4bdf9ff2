/*
 * Assembles the shell's start-up configuration. Settings may be overridden from the environment,
 * the main window starts hidden, and the main window's page is granted a fixed list of shell
 * operations. app_context ties these together: it checks the version text and the development
 * address, then calls main_window_config, main_window_permissions and default_window_icon, and
 * fills the updater from the Settings it is given. settings_from_environment therefore has to run
 * first. Any failure comes back as a text error, and the partly filled context is dropped.
 */
#include "app/config.hpp"

#include <array>
#include <cstdlib>

#include "app_icon/app_icon.hpp"

namespace app {
namespace {

// Returns the variable's text, or fallback when the variable is unset or set to an empty string,
// so an empty export never clears a default.
std::string env_or(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value == nullptr || *value == '\0' ? std::move(fallback) : std::string(value);
}

// Operations of the shell that the page of `main` may call, by area.
constexpr std::array kGrantedOperations = {
    // application (8; the update host is this application's own setting)
    "app.version", "app.name", "app.identifier", "app.bundle_type", "app.shell_version",
    "app.register_listener", "app.remove_listener", "app.update_host",
    // events (4)
    "event.listen", "event.unlisten", "event.emit", "event.emit_to",
    // windows: queries, the drag region's maximize toggle and close (27)
    "window.get_all_windows", "window.available_monitors", "window.current_monitor", "window.primary_monitor",
    "window.monitor_from_point", "window.cursor_position", "window.scale_factor", "window.inner_position",
    "window.outer_position", "window.inner_size", "window.outer_size", "window.title", "window.theme",
    "window.is_always_on_top", "window.is_closable", "window.is_decorated", "window.is_enabled",
    "window.is_focused", "window.is_fullscreen", "window.is_maximizable", "window.is_maximized",
    "window.is_minimizable", "window.is_minimized", "window.is_resizable", "window.is_visible",
    "window.internal_toggle_maximize", "window.close",
    // menus (22)
    "menu.new", "menu.get", "menu.append", "menu.prepend", "menu.insert", "menu.remove", "menu.remove_at",
    "menu.items", "menu.popup", "menu.create_default", "menu.text", "menu.set_text", "menu.is_enabled",
    "menu.set_enabled", "menu.is_checked", "menu.set_checked", "menu.set_accelerator", "menu.set_icon",
    "menu.set_as_app_menu", "menu.set_as_window_menu", "menu.set_as_help_menu_for_nsapp",
    "menu.set_as_windows_menu_for_nsapp",
    // tray icons (11)
    "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_icon_as_template",
    "tray.set_menu", "tray.set_show_menu_on_left_click", "tray.set_temp_dir_path", "tray.set_title",
    "tray.set_tooltip", "tray.set_visible",
    // paths (8)
    "path.resolve_directory", "path.resolve", "path.normalize", "path.join", "path.basename", "path.dirname",
    "path.extname", "path.is_absolute",
    // resource handles (1), usage analytics (1)
    "resources.close", "analytics.track",
    // start at login (3)
    "autostart.enable", "autostart.disable", "autostart.is_enabled",
    // dialogs (5)
    "dialog.ask", "dialog.confirm", "dialog.message", "dialog.open", "dialog.save",
    // file access, reading only (7)
    "fs.exists", "fs.mkdir", "fs.read_dir", "fs.read_file", "fs.read_text_file", "fs.read_text_file_lines",
    "fs.read_text_file_lines_next",
    // global shortcuts (5)
    "global_shortcut.is_registered", "global_shortcut.register", "global_shortcut.register_all",
    "global_shortcut.unregister", "global_shortcut.unregister_all",
    // process (2), shell (1), self-update (2)
    "process.exit", "process.restart", "shell.open", "updater.check", "updater.download_and_install"};
// The per-area counts in the comments add up to 8+4+27+22+11+8+1+1+3+5+7+5+2+1+2 = 107. Adding or
// removing an entry without changing this number fails the build.
static_assert(kGrantedOperations.size() == 107);

}  // namespace

// Each field starts from the Settings default. The update host and public key keep their defaults
// unless their variable is non-empty. The analytics key has no default and stays empty when its
// variable is unset.
Settings settings_from_environment() {
  Settings settings;
  settings.update_host = env_or(kUpdateHostEnv, std::move(settings.update_host));
  settings.update_public_key = env_or(kUpdateKeyEnv, std::move(settings.update_public_key));
  settings.analytics_key = env_or(kAnalyticsKeyEnv, "");
  return settings;
}

// The label is kMainWindow, the same text that main_window_permissions grants operations to, so
// this window's page gets those operations.
shell::WindowConfig main_window_config() {
  shell::WindowConfig config;
  config.label = std::string(kMainWindow);
  config.title = std::string(kProductName);
  config.url = "index.html";
  config.position = shell::WindowPosition{20, 20};
  config.width = 1360;
  config.height = 1285;
  config.min_width = 800;
  config.min_height = 600;
  config.visible = false;  // the setup hook decides whether it is shown
  return config;
}

// Every operation gets the same grant, whose first field holds kMainWindow as a window pattern.
// The loop stops at the first operation whose grant is refused and names it in the error.
support::Result<shell::PermissionTable, std::string> main_window_permissions() {
  shell::PermissionTable table;
  for (const char* operation : kGrantedOperations) {
    if (!table.grant(operation, shell::Grant{{std::string(kMainWindow)}, {}, true})) {
      return support::fail("build permission table (" + std::string(operation) +
                           "): window pattern does not compile");
    }
  }
  return table;
}

shell::Icon default_window_icon() {
  return app_icon::icon(16);
}

// The assets are taken by value and stored in the context as they are.
support::Result<shell::ShellContext, std::string> app_context(shell::AssetTable assets,
                                                              const Settings& settings) {
  shell::ShellContext context;
  context.product_name = std::string(kProductName);
  context.identifier = std::string(kIdentifier);
  auto version = shell::Version::parse(kVersionText);
  if (!version) {
    // A version that does not parse passes the parser's own error text through unchanged.
    return support::fail(version.error());
  }
  context.package = shell::PackageInfo{std::string(kPackageName), *version, "", ""};
  // An empty origin is taken to mean the text is not a URL, and the build stops before anything is
  // stored.
  if (shell::origin_of(kDevUrl).empty()) {
    return support::fail("parse development address (" + std::string(kDevUrl) + "): not a URL");
  }
  context.dev_url = std::string(kDevUrl);
  // The development address is kept, but development mode stays off.
  context.development = false;
  context.app_origins = {std::string(kAppOrigin)};
  context.windows = {main_window_config()};
  context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                          "icons/icon.ico"};
  context.security = shell::SecurityConfig{};  // no content-security policy, no isolation, no freezing
  context.updater.host = settings.update_host;
  // The single endpoint is the host and kUpdateFeedPath joined by plain concatenation, so any
  // separator between them has to come from one of the two values.
  context.updater.endpoints = {settings.update_host + std::string(kUpdateFeedPath)};
  context.updater.public_key = settings.update_public_key;
  context.updater.install_mode = shell::UpdaterConfig::InstallMode::Passive;
  // Permissions are built last. If the build fails, the context filled so far is discarded.
  auto permissions = main_window_permissions();
  if (!permissions) {
    return support::fail(permissions.error());
  }
  context.permissions = std::move(*permissions);
  context.default_icon = default_window_icon();
  context.assets = assets;
  return context;
}

}  // namespace app
