#pragma once
// The shell context: the application's built-in configuration, its embedded assets, its permission
// table and icon, built once before the event loop starts and read-only afterwards.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"
#include "shell/backend.hpp"
#include "shell/permissions.hpp"
#include "support/result.hpp"

namespace shell {

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  // "major.minor.patch" without pre-release or build parts.
  static support::Result<Version, std::string> parse(std::string_view text);
  [[nodiscard]] std::string to_string() const;
  auto operator<=>(const Version&) const = default;
};

// A window's outer position in logical pixels.
struct WindowPosition {
  int x = 0;
  int y = 0;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url = "index.html";          // entry page within the assets
  std::optional<WindowPosition> position;  // none: the window manager places the window
  std::uint32_t width = 800;
  std::uint32_t height = 600;
  std::optional<std::uint32_t> min_width;
  std::optional<std::uint32_t> min_height;
  std::optional<std::uint32_t> max_width;
  std::optional<std::uint32_t> max_height;
  bool visible = true;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  bool incognito = false;
};

struct UpdaterConfig {
  std::string host;                    // serves the feed, notices and release notes ("app.update_host")
  std::vector<std::string> endpoints;  // feed addresses (HTTPS)
  std::string public_key;              // minisign public key, base64 text form
  enum class InstallMode { Passive, Quiet, BasicUi } install_mode = InstallMode::Passive;
};

struct SecurityConfig {
  std::optional<std::string> content_security_policy;  // none: no header is added
  bool freeze_prototype = false;
  bool isolation = false;
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
};

struct ShellContext {
  std::string product_name;
  std::string identifier;  // names the per-user configuration and data folders
  PackageInfo package;
  std::vector<WindowConfig> windows;
  // Origins whose pages are the application's own content ("app://localhost"; in development builds
  // also the development server's).
  std::vector<std::string> app_origins;
  bool development = false;
  std::string dev_url;
  std::vector<std::string> bundle_icons;
  SecurityConfig security;
  UpdaterConfig updater;
  AssetTable assets;
  Icon default_icon;
  PermissionTable permissions;

  // True when `url` (an origin, or a full address) belongs to one of app_origins.
  [[nodiscard]] bool is_app_origin(std::string_view url) const;
};

// The origin part ("scheme://host[:port]") of an address; empty when it has none.
std::string origin_of(std::string_view url);

// The opener's rule: the address begins with "mailto:" or "tel:" followed by a word character, or
// with "http://" or "https://" followed by a word character, and has at least one more character.
bool opener_allows(std::string_view url);

}  // namespace shell
