/*
 * Shows a file in the desktop's file manager. It first asks the org.freedesktop.FileManager1
 * service on a fresh session-bus connection to ShowItems for the file's URI. If any step fails, it
 * logs the cause at debug level and instead launches xdg-open, found on PATH, detached on the
 * folder that holds the file. The GLib errors, connection, reply and strings are owned by
 * unique_ptrs with the matching GLib free functions.
 */
#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/reveal.hpp"
#include "platform/process.hpp"
#include "support/log.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using TextPtr = std::unique_ptr<gchar, GFree>;

// How long ShowItems may wait for a reply, 2000 ms, before it fails and the xdg-open path is used.
constexpr gint kCallTimeoutMs = 2000;

// A private connection to the session bus as the environment names it now (the shared one would
// keep the first address of the process).
support::Result<void, std::string> show_over_dbus(const fs::path& path) {
  // raw is reused for every GLib call. After each call it is handed to error, whose reset frees
  // the previous error.
  GError* raw = nullptr;
  TextPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  ErrorPtr error(raw);
  if (!address) {
    return support::fail(std::string(error ? error->message : "no session bus"));
  }
  ConnectionPtr bus(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  error.reset(raw);
  if (!bus) {
    return support::fail(std::string(error ? error->message : "cannot connect"));
  }
  // GLib refuses a relative path here and sets an error, so the caller's path must be absolute.
  TextPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
  error.reset(raw);
  if (!uri) {
    return support::fail(std::string(error ? error->message : "no URI"));
  }
  const gchar* uris[] = {uri.get(), nullptr};
  // "(^ass)" packs the null-terminated uris array as a string array, followed by an empty startup
  // id.
  VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw));
  error.reset(raw);
  if (!reply) {
    return support::fail(std::string(error ? error->message : "no reply"));
  }
  return {};
}

// The first executable `name` in PATH.
std::optional<fs::path> find_in_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) {
    return std::nullopt;
  }
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto end = rest.find(':');
    const auto folder = rest.substr(0, end);
    if (!folder.empty()) {
      auto candidate = fs::path(folder) / name;
      if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) {
        return candidate;
      }
    }
    if (end == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

support::Result<void, std::string> reveal_in_file_manager(const fs::path& path) {
  auto shown = show_over_dbus(path);
  if (shown) {
    return {};
  }
  support::logger("app_lib::commands")->debug("No file manager on the session bus: {}", shown.error());
  // Only ever the folder that holds the item: xdg-open would run or open a file with its default
  // program.
  const auto target = path.parent_path();
  const auto opener = find_in_path("xdg-open");
  if (!opener) {
    return support::fail("open folder (" + target.string() + "): no file manager found");
  }
  const std::vector<std::string> arguments = {target.string()};
  if (auto started = platform::spawn_detached(*opener, arguments); !started) {
    return support::fail(started.error().message);
  }
  return {};
}

}  // namespace app
