#pragma once
// The application's fixed configuration: identity, the one window, the content security policy,
// the updater's endpoint and key, the window icon and what the page may call. Nothing here is read
// at run time; the shell receives it once, at start-up, as one immutable context.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace quillbox::config {

inline constexpr std::string_view product_name = "Quillbox";
inline constexpr std::string_view version = "0.4.0";
inline constexpr std::string_view identifier = "com.tarvane.quillbox";
inline constexpr std::string_view description = "Native desktop workspace for managing GitHub repositories";

/// The origin the window loads the embedded page from; the custom scheme serves it from memory.
inline constexpr std::string_view app_scheme = "quillbox";
inline constexpr std::string_view app_origin = "quillbox://localhost";
/// The scheme that carries the page's calls into the shell.
inline constexpr std::string_view ipc_scheme = "ipc";

/// GitHub's hosts as the page's policy names them.
inline constexpr std::string_view github_web = "https://github.com";
inline constexpr std::string_view github_avatars = "https://avatars.githubusercontent.com";
inline constexpr std::string_view github_user_content = "https://*.githubusercontent.com";
inline constexpr std::string_view github_raw = "https://raw.githubusercontent.com";

/// The one window.
struct WindowConfig {
  std::string_view label = "main";
  std::string_view content = "index.html";  ///< relative to the app origin
  std::string_view title = product_name;
  int width = 1600;
  int height = 1270;
  int min_width = 1000;
  int min_height = 650;
  bool centered = true;
  bool resizable = true;
};

/// A rectangle of the screen in logical pixels.
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const ScreenArea&, const ScreenArea&) = default;
};

/// Where the window opens on a monitor whose work area (the screen less panels and docks) is
/// `work_area`: its inner size and the top-left corner of its frame. The frame (title bar and
/// borders) adds `frame_width` x `frame_height`. The configured size where the area allows it,
/// else the largest that fits; centred, and never left or above the area.
[[nodiscard]] ScreenArea fit_window(const WindowConfig& window, ScreenArea work_area, int frame_width = 0,
                                    int frame_height = 0);

/// The smallest inner size the window may take on that area: the configured minimum, or the area
/// less the frame where that is smaller (as `width` and `height`).
[[nodiscard]] ScreenArea window_minimum(const WindowConfig& window, ScreenArea work_area, int frame_width = 0,
                                        int frame_height = 0);

/// One directive of the content security policy, its sources in order.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

/// The ten directives, in order.
[[nodiscard]] std::vector<CspDirective> content_security_policy();

/// "name src src; name src" with no trailing semicolon.
[[nodiscard]] std::string policy_text(const std::vector<CspDirective>& directives);

/// The self-updater's section.
struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  ///< Base64 of the two-line minisign public-key file
};

[[nodiscard]] UpdaterConfig updater();

/// A semantic version: major.minor.patch with optional pre-release and build parts.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
  bool operator==(const SemanticVersion&) const = default;
};

[[nodiscard]] Result<SemanticVersion> parse_version(std::string_view text);

/// What the page in a window may call. The application's own commands pass for the granted window
/// and origin; of the shell's own calls only those listed.
struct Permissions {
  std::string window_label;
  std::string origin;
  std::vector<std::string> shell_calls;
};

/// The shell's own calls, by the names the page sends.
namespace shell_call {
inline constexpr std::string_view event_listen = "shell:event.listen";
inline constexpr std::string_view event_unlisten = "shell:event.unlisten";
inline constexpr std::string_view dialog_open = "shell:dialog.open";
inline constexpr std::string_view app_version = "shell:app.version";
inline constexpr std::string_view process_restart = "shell:process.restart";
/// Every name of this prefix is a shell call rather than a backend command.
inline constexpr std::string_view prefix = "shell:";
}  // namespace shell_call

[[nodiscard]] Permissions permissions();

/// "scheme://host[:port]" of an address (scheme and host lower-cased), or empty when it has no host.
[[nodiscard]] std::string origin_of(std::string_view address);

/// Whether an address belongs to the app's own origin; the window may show nothing else.
[[nodiscard]] bool is_app_address(std::string_view address);

enum class CallKind { Command, Shell };

/// Decides whether the page in `window_label` at `origin` may make `call`; refusals carry the text
/// the page shows. Unknown backend commands pass here and are answered by the dispatcher.
[[nodiscard]] Result<CallKind> check_call(const Permissions& permissions, std::string_view window_label,
                                          std::string_view origin, std::string_view call);

/// The window icon: 32 x 32 pixels of RGBA.
inline constexpr int icon_size = 32;
[[nodiscard]] std::vector<std::uint8_t> window_icon_rgba();

/// The fixed context, without the embedded page (the program links that in separately).
struct Context {
  std::string product_name;
  SemanticVersion version;
  std::string version_text;
  std::string identifier;
  std::string description;
  WindowConfig window;
  std::vector<CspDirective> csp;
  UpdaterConfig updater;
  std::vector<std::uint8_t> icon_rgba;
  Permissions permissions;
};

/// Builds the context; fails only if a built-in value is broken.
[[nodiscard]] Result<Context> build_context();

}  // namespace quillbox::config
