/*
 * Checks what build_generated_context derives from the embedded asset set: the app's identity, its
 * one main window, the updater settings, the icon buffer and the asset pointer. It also checks
 * that the updater compares offers against the same configured version. Finally it checks that the
 * permission set grants its commands only to the main window label with the boolean set, matching
 * names exactly.
 */
#include "shell/generated_context.h"

#include <gtest/gtest.h>

#include "state/app_identity.h"
#include "updater/updater.h"

namespace qelvarn {
namespace {

TEST(GeneratedContext, WindowIdentityAndUpdaterSettings) {
  GeneratedContext ctx = build_generated_context(embedded_asset_set());
  const AppConfiguration& c = ctx.config;
  EXPECT_EQ(c.product_name, "qelvarn");
  EXPECT_EQ(c.version, "0.1.4");
  EXPECT_EQ(c.identifier, kAppIdentifier);
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Qelvarn");
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 900);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.transparent);
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_EQ(c.updater.endpoints[0].size(), 37u);
  EXPECT_EQ(c.updater.endpoints[0].rfind("https://", 0), 0u);
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  EXPECT_EQ(c.updater.windows_install_mode, "passive");
  // 256 × 256 pixels at 4 bytes each gives 262144 bytes.
  EXPECT_EQ(c.icon_rgba.size(), 256u * 256u * 4u);
  for (auto b : c.icon_rgba) ASSERT_EQ(b, 0);
  // The context refers to the very set it was built from, compared by address.
  EXPECT_EQ(ctx.assets, &embedded_asset_set());
}

// The version the shell reports (and the page shows, read from the same
// configuration file) is the one the update check compares offers with.
TEST(GeneratedContext, UpdateCheckComparesTheConfiguredVersion) {
  GeneratedContext ctx = build_generated_context(embedded_asset_set());
  EXPECT_EQ(updater::program_updater_options().current_version, ctx.config.version);
}

TEST(GeneratedContext, PermissionSetGrantsTheMainWindowExactly) {
  GeneratedContext ctx = build_generated_context(embedded_asset_set());
  const PermissionSet& p = ctx.permissions;
  // The total is pinned, so adding or removing any grant fails the test even when the named ones
  // below still pass.
  EXPECT_EQ(p.size(), 96u);
  for (const char* granted :
       {"plugin:window|minimize", "plugin:window|close", "plugin:window|start_dragging",
        "plugin:window|internal_toggle_maximize", "plugin:event|listen", "plugin:event|unlisten", "plugin:shell|open",
        "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
        "plugin:updater|download_and_install", "plugin:resources|close", "plugin:app|shell_version",
        "plugin:webview|internal_toggle_devtools"}) {
    // Each grant needs both the exact label and a true flag; a prefix such as "mai" or a false
    // flag is refused.
    EXPECT_TRUE(p.allows(granted, "main", true)) << granted;
    EXPECT_FALSE(p.allows(granted, "other", true)) << granted;
    EXPECT_FALSE(p.allows(granted, "main", false)) << granted;
    EXPECT_FALSE(p.allows(granted, "mai", true)) << granted;
  }
  // A case change or a trailing space is refused, so command names are matched exactly.
  for (const char* refused :
       {"plugin:window|maximize", "plugin:window|set_size", "plugin:window|set_title", "plugin:shell|execute",
        "plugin:shell|kill", "plugin:shell|spawn", "plugin:shell|stdin_write", "plugin:webview|print",
        "plugin:window|Minimize", "plugin:window|minimize ", "login"})
    EXPECT_FALSE(p.allows(refused, "main", true)) << refused;
  EXPECT_EQ(not_allowed_text("plugin:window|maximize"), "Command plugin:window|maximize not allowed by ACL");
}

}  // namespace
}  // namespace qelvarn
