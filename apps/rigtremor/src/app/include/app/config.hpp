#pragma once
// The application's built-in configuration: identity, the window `main`, the permission table of
// that window, the opener rule, the self-update feed, and the settings that replace built-in
// endpoints and keys (read from the environment, defaults below).
#include <string>
#include <string_view>

#include "shell/context.hpp"
#include "support/result.hpp"

namespace app {

inline constexpr std::string_view kProductName = "TarvikHaptics RigTremor Zezuvoz";
inline constexpr std::string_view kIdentifier = "com.tarvik.rigtremor-cockpit";
inline constexpr std::string_view kVersionText = "0.10.2";
inline constexpr std::string_view kPackageName = "rigtremor";
inline constexpr std::string_view kMainWindow = "main";
// The origin under which the embedded UI is served, and the development server's.
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kDevUrl = "http://localhost:5173/";
inline constexpr std::string_view kUpdateFeedPath = "/rigtremor-zezuvoz/prod/latest.json";
inline constexpr std::string_view kDefaultUpdateHost = "https://update.tarvik.com";
// The update feed's minisign public key, in its base64 text form (152 characters).
inline constexpr std::string_view kDefaultUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTEzMTU2QTlFN0JGOTI0NApSV1JFa3IvbnFWWXhrUkh3Tm8rVXc0"
    "djV3dTNxM0xic1FWMjVlY3MvcHE1RE83UlYvaVFmd0xBcgo=";

// Environment variables.
inline constexpr const char* kLogLevelEnv = "RIGTREMOR_LOG";            // log specification, default "error"
inline constexpr const char* kUpdateHostEnv = "RIGTREMOR_UPDATE_HOST";  // update host (tests: loopback)
inline constexpr const char* kUpdateKeyEnv = "RIGTREMOR_UPDATE_PUBKEY";
inline constexpr const char* kAnalyticsKeyEnv = "RIGTREMOR_ANALYTICS_KEY";  // analytics stay off without it

// Settings whose defaults are the built-in values.
struct Settings {
  std::string update_host = std::string(kDefaultUpdateHost);
  std::string update_public_key = std::string(kDefaultUpdatePublicKey);
  std::string analytics_key;  // empty: no analytics
};

// The settings, each overridden by its environment variable when that is set and not empty.
Settings settings_from_environment();

shell::WindowConfig main_window_config();
// The grants of the window `main`: 107 shell operations, each to the window pattern "main" from local
// content only. Fails when a pattern does not compile.
support::Result<shell::PermissionTable, std::string> main_window_permissions();
// The 16 x 16 RGBA default window icon (1,024 bytes), with the programs' icon at its other sizes.
shell::Icon default_window_icon();

// Builds the shell context around the embedded asset table. Fails when a built-in value does not
// parse (version, development address, window pattern); the built values all parse.
support::Result<shell::ShellContext, std::string> app_context(shell::AssetTable assets,
                                                              const Settings& settings = Settings{});

}  // namespace app
