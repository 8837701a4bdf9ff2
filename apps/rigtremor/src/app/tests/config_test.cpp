/*
 * Checks the application context built from the embedded asset table. It covers identity, the one
 * main window's geometry and flags, the update feed and the icon, and how settings read from the
 * environment redirect the update host. It also checks the main window's permission table against
 * granted and refused operations, and that the embedded assets answer every route with the entry
 * page. Finally it checks that build_on_large_stack runs the build on a thread other than the
 * caller's. Environment variables are set and unset within a single test, so the other tests see
 * the defaults.
 */
#include "app/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/run.hpp"
#include "app_icon/app_icon.hpp"
#include "shell/assets.hpp"

namespace app {
// Declared here so the tests can hand the embedded table to app_context and serve_asset.
shell::AssetTable embedded_assets();
}

namespace app {
namespace {

TEST(ConfigTest, IdentityWindowAndUpdateFeed) {
  const auto context = app_context(embedded_assets());
  // The result is truthy on success and carries error() otherwise, which is printed when the
  // assertion fails.
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->product_name, "TarvikHaptics RigTremor Zezuvoz");
  EXPECT_EQ(context->product_name.size(), 31u);
  EXPECT_EQ(context->identifier, "com.tarvik.rigtremor-cockpit");
  EXPECT_EQ(context->identifier.size(), 28u);
  EXPECT_EQ(context->package.version.to_string(), "0.10.2");
  EXPECT_EQ(context->package.name, "rigtremor");
  ASSERT_EQ(context->windows.size(), 1u);
  const auto& main = context->windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "TarvikHaptics RigTremor Zezuvoz");
  ASSERT_TRUE(main.position.has_value());
  EXPECT_EQ(std::pair(main.position->x, main.position->y), std::pair(20, 20));
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1360u, 1285u));
  EXPECT_EQ(main.min_width, 800u);
  EXPECT_EQ(main.min_height, 600u);
  EXPECT_FALSE(main.max_width.has_value());
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.resizable && main.maximizable && main.closable && main.decorations);
  EXPECT_FALSE(context->security.content_security_policy.has_value());
  ASSERT_EQ(context->updater.endpoints.size(), 1u);
  EXPECT_EQ(context->updater.endpoints[0], "https://update.tarvik.com/rigtremor-zezuvoz/prod/latest.json");
  EXPECT_EQ(context->updater.public_key.size(), 152u);
  EXPECT_EQ(context->updater.install_mode, shell::UpdaterConfig::InstallMode::Passive);
  // 1024 bytes is a 16 by 16 image at four bytes per RGBA pixel, the same pixels
  // app_icon::icon(16) gives.
  EXPECT_EQ(context->default_icon.rgba.size(), 1024u);
  EXPECT_EQ(context->default_icon.rgba, app_icon::icon(16).rgba) << "the programs' icon";
  EXPECT_EQ(context->default_icon.sizes.size(), 2u) << "with its larger sizes";
  EXPECT_TRUE(context->is_app_origin("app://localhost/index.html"));
}

TEST(ConfigTest, EndpointsAndKeysAreSettings) {
  // The third argument 1 overwrites any existing value. Both variables are unset right after
  // reading, which is why the last check of this test sees an empty analytics key.
  setenv(kUpdateHostEnv, "https://127.0.0.1:8443", 1);
  setenv(kAnalyticsKeyEnv, "abc", 1);
  const auto settings = settings_from_environment();
  unsetenv(kUpdateHostEnv);
  unsetenv(kAnalyticsKeyEnv);
  EXPECT_EQ(settings.analytics_key, "abc");
  // An empty asset table is enough here, since only the updater fields derived from the settings
  // are checked.
  const auto context = app_context(shell::AssetTable{}, settings);
  ASSERT_TRUE(context);
  // Only the host changes. The path of the default feed is kept and joined after the host taken
  // from the environment.
  EXPECT_EQ(context->updater.endpoints[0], "https://127.0.0.1:8443/rigtremor-zezuvoz/prod/latest.json");
  EXPECT_EQ(context->updater.host, "https://127.0.0.1:8443");      // the UI reads it for notices and notes
  EXPECT_TRUE(settings_from_environment().analytics_key.empty());  // analytics stay off by default
}

TEST(ConfigTest, TheMainWindowMayCallExactlyItsGrantedOperations) {
  const auto table = main_window_permissions();
  ASSERT_TRUE(table);
  // The entry count is pinned, so adding or removing any grant fails here until the count is
  // updated.
  EXPECT_EQ(table->size(), 107u);
  const shell::Caller main{"main", "main", true};
  for (const char* allowed : {"window.close", "app.version", "event.listen", "autostart.enable",
                              "global_shortcut.register", "updater.check", "process.restart", "shell.open",
                              "path.resolve_directory", "analytics.track", "fs.read_text_file"}) {
    EXPECT_TRUE(table->check(allowed, main)) << allowed;
  }
  for (const char* refused :
       {"window.set_title", "window.set_size", "window.show", "window.set_focus", "fs.write_file",
        "fs.remove", "store.set", "window_state.save_window_state", "shell.execute", "webview.print"}) {
    const auto checked = table->check(refused, main);
    ASSERT_FALSE(checked) << refused;
    // A refusal's text starts with the operation name followed by " not allowed". Whatever follows
    // is not checked.
    EXPECT_TRUE(checked.error().starts_with(std::string(refused) + " not allowed")) << checked.error();
  }
  // Even a granted operation is refused when the caller's last field is false or the caller is
  // another window.
  EXPECT_FALSE(table->check("window.close", shell::Caller{"main", "main", false}));       // remote page
  EXPECT_FALSE(table->check("window.close", shell::Caller{"updater", "updater", true}));  // another window
}

TEST(ConfigTest, TheEmbeddedTableServesItsEntryPageForEveryRoute) {
  const auto assets = embedded_assets();
  ASSERT_GE(assets.size(), 1u);
  // Folder-like routes with no matching file, and index.html itself, must all answer the same
  // entry page.
  for (const char* route : {"/", "/effects/seat/", "/settings/", "/index.html"}) {
    const auto response = shell::serve_asset(assets, route);
    EXPECT_EQ(response.status, 200) << route;
    EXPECT_EQ(response.content_type, "text/html") << route;
    // rfind starting at position 0 can only match at the very start, so this checks that the body
    // begins with the doctype.
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()).rfind("<!doctype html>", 0), 0u)
        << route;
  }
}

TEST(ConfigTest, TheContextIsBuiltOnItsOwnThread) {
  const auto caller = std::this_thread::get_id();
  std::thread::id builder;
  // builder is written on the building thread and read only after build_on_large_stack has
  // returned its result.
  const auto built = build_on_large_stack([&] {
    builder = std::this_thread::get_id();
    return app_context(shell::AssetTable{});
  });
  EXPECT_NE(builder, caller);
  ASSERT_TRUE(built);
  // Two layers are checked: the outer value from build_on_large_stack and the inner one from
  // app_context. Both must hold before the double dereference.
  ASSERT_TRUE(*built);
  EXPECT_EQ((*built)->product_name, "TarvikHaptics RigTremor Zezuvoz");
}

}  // namespace
}  // namespace app
