/*
 * Pins the values of the built-in context and checks the functions around it: fitting a window
 * into a monitor's work area, parsing versions, deciding which calls a window and origin may make,
 * and recognising the app's own addresses. Most tests loop over a table of inputs and expected
 * results and print the row's input or name on failure. The tests share no state.
 */
#include "config.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace cfg = quillbox::config;

TEST(Config, ContextHoldsTheFixedIdentityWindowAndUpdater) {
  const auto context = cfg::build_context();
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->identifier, "com.tarvane.quillbox");
  EXPECT_EQ(context->version, (cfg::SemanticVersion{0, 4, 0, "", ""}));
  EXPECT_EQ(context->window.label, "main");
  EXPECT_EQ(std::tie(context->window.width, context->window.height), std::make_tuple(1600, 1270));
  EXPECT_EQ(std::tie(context->window.min_width, context->window.min_height), std::make_tuple(1000, 650));
  EXPECT_EQ(context->icon_rgba.size(), 4096u);
  // This has to be an ASSERT, because the next check indexes the first endpoint.
  ASSERT_EQ(context->updater.endpoints.size(), 1u);
  EXPECT_EQ(context->updater.endpoints[0],
            "https://raw.githubusercontent.com/kelvarin/quillbox/updater-manifest/latest.json");
  EXPECT_EQ(context->updater.pubkey.size(), 152u);
  EXPECT_EQ(cfg::policy_text(context->csp),
            "default-src 'self'; connect-src 'self' ipc:; img-src 'self' data: blob: https://github.com "
            "https://avatars.githubusercontent.com https://*.githubusercontent.com; style-src 'self'; "
            "style-src-attr 'none'; font-src 'self' "
            "data:; script-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'");
}

TEST(Config, WindowFitsTheWorkAreaOfItsMonitor) {
  // The default-constructed config supplies the wanted 1600 x 1270 and the minimum 1000 x 650 on
  // which the expected numbers below depend.
  const cfg::WindowConfig window;
  struct Case {
    const char* name;
    cfg::ScreenArea work_area;
    // The space that borders and title bar take up; it is subtracted from the work area before the
    // content size is chosen.
    int frame_width, frame_height;
    cfg::ScreenArea placed;
  };
  // Each direction is worked out separately. In the first row x is (1920 - 1600) / 2 = 160 and y
  // is (1400 - 1270) / 2 = 65. The second monitor adds its own offset: 1920 + (2560 - 1600) / 2 =
  // 2400. With a frame, the size is limited to 1600 - 2 = 1598 by 968 - 38 = 930, and the position
  // stays at the area's corner, 0, 32.
  const Case cases[] = {
      {"room to spare: its size, centred", {0, 0, 1920, 1400}, 0, 0, {160, 65, 1600, 1270}},
      {"a second monitor to the right", {1920, 0, 2560, 1440}, 0, 0, {2400, 85, 1600, 1270}},
      {"exactly its size", {0, 0, 1600, 1270}, 0, 0, {0, 0, 1600, 1270}},
      {"a 1600 x 1000 screen: as tall as it", {0, 0, 1600, 1000}, 0, 0, {0, 0, 1600, 1000}},
      {"a panel on top, a title bar and borders", {0, 32, 1600, 968}, 2, 38, {0, 32, 1598, 930}},
      {"a smaller screen in both directions", {0, 0, 1366, 768}, 0, 0, {0, 0, 1366, 768}},
      {"room for one direction only", {0, 0, 1280, 1400}, 0, 0, {0, 65, 1280, 1270}},
      {"smaller than its minimum: the minimum gives way to the area", {100, 50, 800, 600}, 0, 0, {100, 50, 800, 600}},
      {"smaller than its minimum, with a frame", {0, 27, 800, 573}, 2, 38, {0, 27, 798, 535}},
      {"narrower than its minimum only", {0, 0, 900, 1400}, 0, 0, {0, 65, 900, 1270}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cfg::fit_window(window, c.work_area, c.frame_width, c.frame_height), c.placed) << c.name;
  }
  // The minimum it may be resized to: the configured one where the area allows, else the area's.
  EXPECT_EQ(cfg::window_minimum(window, {0, 0, 1920, 1080}), (cfg::ScreenArea{0, 0, 1000, 650}));
  // The frame comes off first: 800 - 2 = 798 and 600 - 38 = 562. Both are below the configured
  // minimum, so they replace it.
  EXPECT_EQ(cfg::window_minimum(window, {0, 0, 800, 600}, 2, 38), (cfg::ScreenArea{0, 0, 798, 562}));
  // Only the height gives way: 1280 leaves room for a width of 1000, but 600 is less than 650.
  EXPECT_EQ(cfg::window_minimum(window, {0, 0, 1280, 600}), (cfg::ScreenArea{0, 0, 1000, 600}));
}

TEST(Config, ParsesSemanticVersions) {
  const auto full = cfg::parse_version("1.20.3-beta.2+build.7");
  ASSERT_TRUE(full);
  // The pre-release and build parts are stored without their leading - and +.
  EXPECT_EQ(*full, (cfg::SemanticVersion{1, 20, 3, "beta.2", "build.7"}));
  // Besides a wrong number of parts, these cover a leading zero, a non-digit, an empty identifier
  // after the dash or between dots, a v prefix and a negative number.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "v1.2.3", "1.2.-3"}) {
    EXPECT_FALSE(cfg::parse_version(bad)) << bad;
  }
}

TEST(Config, PermissionCheckGrantsOnlyTheMainWindowOnTheAppOrigin) {
  const auto permissions = cfg::permissions();
  struct Case {
    const char* window;
    const char* origin;
    const char* call;
    bool allowed;
    // Compared only in allowed rows; the {} in refused rows is a filler.
    cfg::CallKind kind;
  };
  // A name without the shell: prefix passes as a Command even if no such command exists, so this
  // check does not prove that a call can be handled. Shell calls are granted individually:
  // process.restart passes while process.exit is refused. Window and origin must both match
  // exactly.
  const Case cases[] = {
      {"main", "quillbox://localhost", "scan_builds", true, cfg::CallKind::Command},
      {"main", "quillbox://localhost", "not_a_command", true, cfg::CallKind::Command},
      {"main", "quillbox://localhost", "shell:event.listen", true, cfg::CallKind::Shell},
      {"main", "quillbox://localhost", "shell:event.unlisten", true, cfg::CallKind::Shell},
      {"main", "quillbox://localhost", "shell:dialog.open", true, cfg::CallKind::Shell},
      {"main", "quillbox://localhost", "shell:app.version", true, cfg::CallKind::Shell},
      {"main", "quillbox://localhost", "shell:process.restart", true, cfg::CallKind::Shell},
      {"main", "quillbox://localhost", "shell:process.exit", false, {}},
      {"main", "quillbox://localhost", "shell:dialog.save", false, {}},
      {"main", "quillbox://localhost", "shell:updater.check", false, {}},
      {"main", "https://example.com", "scan_builds", false, {}},
      {"main", "quillbox://localhost.evil", "shell:app.version", false, {}},
      {"other", "quillbox://localhost", "scan_builds", false, {}},
  };
  for (const auto& c : cases) {
    const auto result = cfg::check_call(permissions, c.window, c.origin, c.call);
    EXPECT_EQ(result.has_value(), c.allowed) << c.window << " " << c.origin << " " << c.call;
    // An unexpected grant has already failed the check above and has no meaningful kind to
    // compare.
    if (result && c.allowed) {
      EXPECT_EQ(*result, c.kind) << c.call;
    }
    if (!result) {
      EXPECT_TRUE(result.error().starts_with(std::string("Quillbox refused ") + c.call)) << result.error();
    }
  }
}

TEST(Config, OnlyTheAppOriginIsTheApp) {
  // Scheme and host match in any case and the path is ignored. A port, a longer host or a user
  // part makes it a different origin, and the app's address inside another site's path does not
  // count.
  const std::pair<const char*, bool> cases[] = {
      {"quillbox://localhost/index.html", true},
      {"quillbox://localhost", true},
      {"QUILLBOX://LocalHost/assets/index-x.js", true},
      {"quillbox://localhost:8080/index.html", false},
      {"quillbox://localhost.evil/index.html", false},
      {"quillbox://user@evil/index.html", false},
      {"https://github.com/quillbox://localhost/", false},
      {"ipc://localhost/scan_builds", false},
      {"about:blank", false},
      {"not an address", false},
      {"", false},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(cfg::is_app_address(address), expected) << address;
  // The port belongs to the origin; path, query and fragment are cut off.
  EXPECT_EQ(cfg::origin_of("http://127.0.0.1:8123/x?y#z"), "http://127.0.0.1:8123");
}
