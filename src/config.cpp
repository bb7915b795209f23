/*
 * Supplies the fixed values the shell starts with and the small rules that go with them: window
 * placement, policy text, version parsing, address origins and call permissions. `build_context`
 * gathers the values into one object, parsing the built-in version on the way. Later decisions
 * work on plain arguments: `fit_window` builds on `window_minimum`, `is_app_address` on
 * `origin_of`, and `check_call` on a `Permissions` value like the one `permissions` returns. The
 * functions share no mutable state, so they need no particular order of calls.
 */
#include "config.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "update_key.hpp"

namespace quillbox::config {

ScreenArea window_minimum(const WindowConfig& window, ScreenArea work_area, int frame_width, int frame_height) {
  // A minimum larger than the area would put controls out of reach: it gives way to the area.
  const auto give_way = [](int minimum, int room) { return std::max(1, std::min(minimum, room)); };
  // Only the size carries meaning; x and y stay 0. With a minimum width of 1000, an area 900 wide
  // and a frame of 10, the result is 890. An area smaller than its frame still gives 1, never zero
  // or a negative size.
  return {0, 0, give_way(window.min_width, work_area.width - frame_width),
          give_way(window.min_height, work_area.height - frame_height)};
}

ScreenArea fit_window(const WindowConfig& window, ScreenArea work_area, int frame_width, int frame_height) {
  const auto minimum = window_minimum(window, work_area, frame_width, frame_height);
  // The configured size is cut to the room inside the frame, then raised to the minimum, which has
  // already given way to the area. For 1600 x 1270 on a 1920 x 1040 area with a frame 40 high,
  // this gives 1600 x 1000.
  const int width = std::max(minimum.width, std::min(window.width, work_area.width - frame_width));
  const int height = std::max(minimum.height, std::min(window.height, work_area.height - frame_height));
  // A window larger than the area keeps its title bar reachable at the area's corner.
  const auto centre = [](int start, int room, int size) { return start + std::max(0, (room - size) / 2); };
  // Centring counts the frame, while the returned size leaves it out. In the 1920 x 1040 example
  // with the area at 0, 0, x is (1920 - 1600) / 2 = 160 and y is (1040 - 1040) / 2 = 0.
  return {centre(work_area.x, work_area.width, width + frame_width),
          centre(work_area.y, work_area.height, height + frame_height), width, height};
}

std::vector<CspDirective> content_security_policy() {
  // `base-uri` and `form-action` do not fall back to `default-src`, so dropping either line would
  // lift that restriction altogether.
  return {
      {"default-src", {"'self'"}},
      // The window's calls travel over the ipc: scheme; no other local origin is ever asked.
      {"connect-src", {"'self'", "ipc:"}},
      {"img-src",
       {"'self'", "data:", "blob:", std::string(github_web), std::string(github_avatars),
        std::string(github_user_content)}},
      // The page sets styles through the CSSOM only; a style attribute in the markup (a README's)
      // is refused.
      {"style-src", {"'self'"}},
      {"style-src-attr", {"'none'"}},
      {"font-src", {"'self'", "data:"}},
      {"script-src", {"'self'"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'none'"}},
      {"form-action", {"'none'"}},
  };
}

std::string policy_text(const std::vector<CspDirective>& directives) {
  std::string text;
  for (const auto& directive : directives) {
    // The separator goes before each directive but the first, which is what avoids a trailing
    // semicolon. A directive without sources is written as its bare name.
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const auto& source : directive.sources) {
      text += ' ';
      text += source;
    }
  }
  return text;
}

UpdaterConfig updater() {
  return {
      .endpoints = {std::string(github_raw) + "/kelvarin/quillbox/updater-manifest/latest.json"},
      // Chosen when the program is built (QUILLBOX_UPDATE_PUBKEY); the generated header names its key id.
      .pubkey = std::string(update_pubkey),
  };
}

namespace {

// Explicit ASCII ranges keep the answer independent of the locale, unlike the `<cctype>` tests.
bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

/// Dot-separated non-empty identifiers of [0-9A-Za-z-].
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
    if (dot == std::string_view::npos) return true;
    // After a trailing dot `start` equals the text's length, which `substr` still accepts. For
    // "a." the next part is therefore empty and the text is refused.
    start = dot + 1;
  }
}

Result<std::uint64_t> version_number(std::string_view part, std::string_view whole) {
  std::uint64_t value = 0;
  const auto* end = part.data() + part.size();
  const auto [ptr, ec] = std::from_chars(part.data(), end, value);
  // `from_chars` takes no sign for an unsigned type and reports overflow through `ec`. The pointer
  // test refuses trailing characters such as "1x", and the last test refuses "01" while letting
  // "0" through.
  if (part.empty() || ec != std::errc() || ptr != end || (part.size() > 1 && part[0] == '0')) {
    return fail("Invalid semantic version " + std::string(whole));
  }
  return value;
}

}  // namespace

Result<SemanticVersion> parse_version(std::string_view text) {
  SemanticVersion version;
  auto core = text;
  // The build part must come off before the dash is searched for, because it may contain dashes
  // itself: "1.2.3+a-b" has build "a-b" and no pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(version.build)) return fail("Invalid semantic version " + std::string(text));
    core = core.substr(0, plus);
  }
  // Cutting at the first dash lets the pre-release hold further ones: "1.0.0-rc-1" gives "rc-1". A
  // dash with nothing after it is refused.
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(version.pre_release)) return fail("Invalid semantic version " + std::string(text));
    core = core.substr(0, dash);
  }
  const auto first = core.find('.');
  // A missing first dot carries over as `npos`, so one test below covers both dots.
  const auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos) return fail("Invalid semantic version " + std::string(text));
  version.major = QB_TRY(version_number(core.substr(0, first), text));
  version.minor = QB_TRY(version_number(core.substr(first + 1, second - first - 1), text));
  version.patch = QB_TRY(version_number(core.substr(second + 1), text));
  return version;
}

std::string origin_of(std::string_view address) {
  // The address is copied because GLib needs a NUL-terminated string. Text that does not parse
  // gives an empty origin, the same as an address without a host.
  GUri* parsed = g_uri_parse(std::string(address).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return {};
  std::string origin;
  if (const char* host = g_uri_get_host(parsed); host != nullptr && *host != '\0') {
    origin = std::string(g_uri_get_scheme(parsed)) + "://" + host;
    if (g_uri_get_port(parsed) != -1) origin += ":" + std::to_string(g_uri_get_port(parsed));
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  g_uri_unref(parsed);
  return origin;
}

bool is_app_address(std::string_view address) { return origin_of(address) == app_origin; }

Permissions permissions() {
  return {
      .window_label = std::string(WindowConfig{}.label),
      .origin = std::string(app_origin),
      .shell_calls = {std::string(shell_call::event_listen), std::string(shell_call::event_unlisten),
                      std::string(shell_call::dialog_open), std::string(shell_call::app_version),
                      std::string(shell_call::process_restart)},
  };
}

Result<CallKind> check_call(const Permissions& permissions, std::string_view window_label, std::string_view origin,
                            std::string_view call) {
  // Comes first so that a foreign window or page is refused for commands and shell calls alike.
  // The comparison is exact: `origin` has to arrive in the lower-case form that `origin_of`
  // produces.
  if (window_label != permissions.window_label || origin != permissions.origin) {
    return fail("Quillbox refused " + std::string(call) + ": the page in window " + std::string(window_label) +
                " at " + std::string(origin) + " may not call the application");
  }
  if (!call.starts_with(shell_call::prefix)) return CallKind::Command;
  const auto& granted = permissions.shell_calls;
  // Whole names are compared, so a call that merely begins like a granted one is refused.
  if (std::find(granted.begin(), granted.end(), call) == granted.end()) {
    return fail("Quillbox refused " + std::string(call) + ": the page is not allowed to make this call");
  }
  return CallKind::Shell;
}

std::vector<std::uint8_t> window_icon_rgba() {
  // A ring in the page's primary colour on a rounded dark square, drawn once at start.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(icon_size) * icon_size * 4);
  // Lies between the two middle pixels, at 15.5, which keeps the drawing symmetric.
  const double centre = (icon_size - 1) / 2.0;
  for (int y = 0; y < icon_size; ++y) {
    for (int x = 0; x < icon_size; ++x) {
      auto* pixel = &pixels[(static_cast<std::size_t>(y) * icon_size + x) * 4];
      // Distance beyond a core reaching 11 from the centre; allowing 4 more rounds the corners. On
      // the middle rows x = 1 gives 3.5 and is inside, while x = 0 gives 4.5 and is not.
      const double dx = std::max(std::abs(x - centre) - 11.0, 0.0);
      const double dy = std::max(std::abs(y - centre) - 11.0, 0.0);
      const bool inside_square = dx * dx + dy * dy <= 16.0;
      const double radius = std::hypot(x - centre, y - centre);
      // The second half adds a diagonal stroke from pixel 19, 19 towards the lower right corner,
      // where the square's edge ends it.
      const bool on_ring = (radius >= 6.5 && radius <= 10.0) || (x > centre + 3 && y > centre + 3 && x - y < 3 && y - x < 3);
      // The vector starts zeroed, so a skipped pixel keeps alpha 0.
      if (!inside_square) continue;  // transparent corner
      if (on_ring) {
        pixel[0] = 0x58, pixel[1] = 0xa6, pixel[2] = 0xff;
      } else {
        pixel[0] = 0x0d, pixel[1] = 0x11, pixel[2] = 0x17;
      }
      pixel[3] = 0xff;
    }
  }
  return pixels;
}

Result<Context> build_context() {
  Context context{
      .product_name = std::string(product_name),
      .version = QB_TRY(parse_version(version)),
      .version_text = std::string(version),
      .identifier = std::string(identifier),
      .description = std::string(description),
      .window = WindowConfig{},
      .csp = content_security_policy(),
      .updater = updater(),
      .icon_rgba = window_icon_rgba(),
      .permissions = permissions(),
  };
  return context;
}

}  // namespace quillbox::config
