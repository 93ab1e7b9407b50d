// The page permission table as built from config/: the form of its grants and the
// decision for a table of (window, command) cases.
#include <gtest/gtest.h>

#include "config/app_context.hpp"

using namespace ovra;

namespace {
// Built on first use and then shared by the tests in this file; it is const, so no test can
// disturb another.
const ApplicationContext& ctx() {
  static const ApplicationContext c = build_app_context(builtin_page_table());
  return c;
}
}  // namespace

// Checks the form of the whole table, not single commands: a grant with a scope, a webview
// pattern, a different window list or a non-local origin fails here. The window list is compared
// in order, so "prompt" before "main" would fail too.
TEST(Permissions, EveryGrantIsAPluginCommandForBothWindowsOfTheLocalPages) {
  const auto& t = ctx().permissions;
  ASSERT_FALSE(t.allowed.empty());
  for (const auto& [key, list] : t.allowed) {
    EXPECT_TRUE(key.starts_with("plugin:")) << key;
    ASSERT_FALSE(list.empty()) << key;
    for (const auto& g : list) {
      EXPECT_EQ(g.window_patterns, (std::vector<std::string>{"main", "prompt"})) << key;
      EXPECT_TRUE(g.webview_patterns.empty()) << key;
      EXPECT_FALSE(g.scope) << key;
      EXPECT_EQ(g.origin, CommandGrant::Origin::Local) << key;
    }
  }
  // With no denials in the table, the refusals expected in the next test come from the lack of a
  // matching grant.
  EXPECT_TRUE(t.denied.empty());
  EXPECT_FALSE(t.guards_app_commands);
}

// A command must match its grant exactly: "Close" and "close " with a trailing space are refused
// although "close" is allowed, and toggle_maximize does not bring maximize with it.
TEST(Permissions, DecisionPerWindowAndCommand) {
  const auto& t = ctx().permissions;
  struct Case {
    const char* key;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:window|maximize", false},
      {"plugin:window|toggle_maximize", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:window|set_size", true},
      {"plugin:window|show", true},
      {"plugin:window|hide", true},
      {"plugin:window|close", true},
      {"plugin:window|minimize", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|set_position", false},
      {"plugin:window|set_focus", false},
      {"plugin:window|unminimize", false},
      {"plugin:window|create", false},
      {"plugin:webview|create_webview_window", false},
      {"plugin:webview|webview_size", true},
      {"plugin:log|log", false},
      {"plugin:app|app_show", false},
      {"plugin:app|app_hide", false},
      {"plugin:app|version", true},
      {"plugin:app|name", true},
      {"plugin:event|emit_to", true},
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:notification|notify", true},
      {"plugin:notification|is_permission_granted", true},
      {"plugin:clipboard-grant|anything", false},
      {"plugin:window|Close", false},
      {"plugin:window|close ", false},
      {"fw_call", false},
  };
  // Each key is asked five times. The last argument tells whether the page is local, and passing
  // false must refuse even the commands that are allowed for "main". Labels are compared with
  // case, so "Main" gets nothing.
  for (const auto& c : cases) {
    for (const char* label : {"main", "prompt"})
      EXPECT_EQ(t.allows(c.key, label, true), c.allowed) << c.key << " from " << label;
    EXPECT_FALSE(t.allows(c.key, "other", true)) << c.key;
    EXPECT_FALSE(t.allows(c.key, "Main", true)) << c.key;
    EXPECT_FALSE(t.allows(c.key, "main", false)) << c.key << " from a foreign page";
  }
}

// A misspelt permission has to stop the build with its full name in the error, since dropping it
// silently would only show later as a command refused at run time.
TEST(Permissions, UnknownPermissionFailsTheBuild) {
  auto r = build_permission_table(
      nlohmann::json{{"windows", {"main"}}, {"permissions", {"core:window:allow-fly"}}},
      nlohmann::json::parse(kManifestsJson));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown permission core:window:allow-fly");
}

// A pattern must cover the whole label, so "main" does not match "mainx". The "?" stands for
// exactly one character: "m?in" needs four and "mn" has two.
TEST(LabelGlob, Patterns) {
  EXPECT_TRUE(label_matches("main", "main"));
  EXPECT_FALSE(label_matches("main", "mainx"));
  EXPECT_TRUE(label_matches("pro*", "prompt"));
  EXPECT_TRUE(label_matches("m?in", "main"));
  EXPECT_FALSE(label_matches("m?in", "mn"));
}

// Pins values that come from the configuration, so an intended change there has to be made here as
// well.
TEST(AppContext, IdentityAndMainWindowDefinition) {
  const auto& c = ctx();
  EXPECT_EQ(c.config.product_name, "Ovra");
  EXPECT_EQ(c.config.identifier, "pro.kelv.ovra");
  EXPECT_EQ(c.package.name, "Ovra");
  EXPECT_EQ(c.package.version, (SemVer{0, 1, 19, "", ""}));
  EXPECT_LT(parse_semver("0.1.9"), c.package.version);  // compared as numbers, not text
  ASSERT_EQ(c.config.windows.size(), 1u);
  const auto& w = c.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Ovra");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1560);
  EXPECT_EQ(w.height, 940);
  EXPECT_EQ(w.min_width, 1180);
  EXPECT_EQ(w.min_height, 700);
  // The maximum width is optional and must be unset, unlike the minimum sizes above.
  EXPECT_FALSE(w.max_width);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.visible && w.create && w.resizable);
  ASSERT_TRUE(w.background_color);
  // The colour 14, 16, 19 is #0e1013 in hex, and alpha 255 makes it opaque.
  EXPECT_EQ(w.background_color->r, 14);
  EXPECT_EQ(w.background_color->g, 16);
  EXPECT_EQ(w.background_color->b, 19);
  EXPECT_EQ(w.background_color->a, 255);
  EXPECT_EQ(c.config.icons.size(), 5u);
  EXPECT_FALSE(c.config.security.policy);
  // Compares addresses, not pixels: the context must refer to the built-in icon's own bytes.
  EXPECT_EQ(c.default_window_icon.rgba, default_icon_rgba().data());
  // At four bytes a pixel, 4096 bytes are 1024 pixels, as in a 32 by 32 icon.
  EXPECT_EQ(default_icon_rgba().size(), 4096u);
  EXPECT_THROW(parse_semver("0.1"), std::invalid_argument);
  // Semantic versioning allows no leading zero in a number, and the line above lacks the third
  // number.
  EXPECT_THROW(parse_semver("0.01.1"), std::invalid_argument);
}
