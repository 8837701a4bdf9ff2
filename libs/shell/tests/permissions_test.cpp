/*
 * Tests how PermissionTable checks an operation against the calling window's label and whether the
 * call comes from the app's own origin, how denials and glob patterns combine, and how the App
 * built by the fixture applies such a table to page calls, to the opener and to navigation. One
 * table, granting five operations to windows matching "main", feeds both the direct table checks
 * and the rebuilt app. Refusals are compared as whole texts, so any change to their wording breaks
 * these tests.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include "shell_fixture.hpp"

namespace shell {
namespace {

using nlohmann::json;
using testing::ShellFixture;

// Each grant is wrapped in EXPECT_TRUE because grant returns false, and adds nothing, for a
// pattern it cannot parse.
PermissionTable main_table() {
  PermissionTable table;
  for (const char* operation :
       {"window.close", "app.version", "app.update_host", "shell.open", "window.is_visible"}) {
    EXPECT_TRUE(table.grant(operation, Grant{{"main"}, {}, true}));
  }
  return table;
}

TEST(PermissionTableTest, ChecksOperationWindowAndOrigin) {
  const auto table = main_table();
  // The third Caller member set to false is the remote-page case, as the last row's expected text
  // shows. An unknown operation gets the same text as a known one that was never granted.
  struct Case {
    const char* what;
    const char* operation;
    Caller caller;
    const char* refusal;  // nullptr: allowed
  };
  const Case cases[] = {
      {"granted", "window.close", {"main", "main", true}, nullptr},
      {"not granted",
       "window.set_title",
       {"main", "main", true},
       "window.set_title not allowed (window main): not granted to any window"},
      {"unknown operation",
       "nope.nothing",
       {"main", "main", true},
       "nope.nothing not allowed (window main): not granted to any window"},
      {"other window label",
       "window.close",
       {"settings", "settings", true},
       "window.close not allowed (window settings): not granted to this window"},
      {"remote page",
       "window.close",
       {"main", "main", false},
       "window.close not allowed (window main): calls from a remote page are not granted"},
  };
  for (const auto& c : cases) {
    const auto checked = table.check(c.operation, c.caller);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked.has_value()) << c.what;
    } else {
      // ASSERT_FALSE ends the test before error() would be read from a result that succeeded.
      ASSERT_FALSE(checked.has_value()) << c.what;
      EXPECT_EQ(checked.error(), c.refusal) << c.what;
    }
  }
}

// "ma*" grants both "main" and "mask", and the deny on "mask" wins for that label only.
TEST(PermissionTableTest, DenialsWinAndPatternsAreGlobs) {
  PermissionTable table;
  ASSERT_TRUE(table.grant("fs.read_file", Grant{{"ma*"}, {}, true}));
  ASSERT_TRUE(table.deny("fs.read_file", Grant{{"mask"}, {}, false}));
  EXPECT_TRUE(table.check("fs.read_file", Caller{"main", "main", true}));
  EXPECT_FALSE(table.check("fs.read_file", Caller{"mask", "mask", true}));
  EXPECT_FALSE(table.grant("x.y", Grant{{"[main"}, {}, true}));  // invalid pattern: nothing added
  EXPECT_FALSE(table.granted("x.y"));

  // Patterns match the whole label: "?" takes one character and "*" takes any run, including none.
  // "a*b" fails on "acbd" because the pattern must end where the text ends.
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("m?in*", "main-window"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_FALSE(glob_match("a*b", "acbd"));
}

// Replaces the app that ShellFixture::SetUp built with one using main_table and an update host;
// make_app drops the previous App first.
class ShellOperationsTest : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    auto context = testing::test_context();
    context.permissions = main_table();
    context.updater.host = "https://updates.example";
    make_app(std::move(context));
  }
};

TEST_F(ShellOperationsTest, PageCallsOfShellOperationsAreChecked) {
  // "1.2.3" comes from test_context's Version{1, 2, 3}. The later calls vary one thing at a time:
  // the operation, then the origin, then the window label.
  EXPECT_EQ(call("app.version"), ok("1.2.3"));
  EXPECT_EQ(call("app.update_host"), ok("https://updates.example"));
  EXPECT_EQ(call("window.set_title", json{{"title", "x"}}),
            err("window.set_title not allowed (window main): not granted to any window"));
  EXPECT_EQ(call("app.version", json::object(), "https://evil.example"),
            err("app.version not allowed (window main): calls from a remote page are not granted"));
  EXPECT_EQ(call("app.version", json::object(), testing::kAppOrigin, "other"),
            err("app.version not allowed (window other): not granted to this window"));
  // Granted but not provided by this shell.
  EXPECT_EQ(call("window.is_visible"), ok(false));
}

// Only the https URL with a host gets through, and the backend records only that one.
// opener_allows takes mailto and tel with digits, but refuses "tel:+12".
TEST_F(ShellOperationsTest, TheOpenerOpensOnlyWhatItsRuleAllows) {
  EXPECT_EQ(call("shell.open", json{{"path", "https://example.com/x"}}), ok(json()));
  for (const char* refused : {"file:///etc/passwd", "/home/user/file", "https://", "https:// x",
                              "javascript:alert(1)", "mailto:a", "ftp://host/x"}) {
    const auto reply = call("shell.open", json{{"path", refused}});
    EXPECT_FALSE(reply.ok) << refused;
  }
  EXPECT_EQ(backend_.opened_urls(), std::vector<std::string>{"https://example.com/x"});
  EXPECT_TRUE(opener_allows("mailto:someone@example.com"));
  EXPECT_TRUE(opener_allows("tel:12"));
  EXPECT_FALSE(opener_allows("tel:+12"));
}

TEST_F(ShellOperationsTest, NavigationStaysOnTheApplicationsOrigin) {
  // Scheme and host are compared without regard to case. A host that only begins with "localhost"
  // is refused.
  EXPECT_TRUE(app_->navigation_allowed("app://localhost/effects/seat/"));
  EXPECT_TRUE(app_->navigation_allowed("APP://LOCALHOST"));
  EXPECT_FALSE(app_->navigation_allowed("https://example.com/"));
  EXPECT_FALSE(app_->navigation_allowed("app://localhost.evil.example/"));
  EXPECT_FALSE(app_->navigation_allowed("file:///index.html"));
}

}  // namespace
}  // namespace shell
