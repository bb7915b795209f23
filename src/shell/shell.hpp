#pragma once
// The desktop shell: one GtkApplication (the single-instance guard), one window `main` with a
// WebKit view that shows the embedded page from the app scheme, and the bridge of the page's
// calls over the `ipc:` scheme. Every GTK object is touched on the main thread only; answers
// and events from other threads come through the main queue.
//
// The view renders without compositing, on every machine. With compositing, each blink of a
// caret recomposited the whole window: under software GL (llvmpipe, as in virtual machines and
// remote sessions) the program and its web processes used 60-120 % of a core whenever a text field
// had the focus, against at most 2 % without (bench/window). A committed search over 1,300 rows
// takes as long to reach the screen either way, and the page has no video, WebGL or animation that
// compositing would speed up, so no probe of the GL driver decides it at start-up. Its scrollbars
// are the classic ones for the same reason: an overlay scrollbar's fade after each scroll or hover
// repainted the scrolled area for about 3 s, at 60-95 % of a core.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "page_assets.hpp"
#include "result.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace quillbox::shell {

/// Answer of one command: compact JSON text, or the message shown to the page. Called once, from any thread.
using Reply = std::function<void(Result<std::string>)>;
/// Receives backend events with their compact JSON payload, from any thread.
using EventSink = std::function<void(std::string_view event, std::string_view payload_json)>;
/// Runs a backend command by name with the JSON object text of its arguments.
using Dispatch = std::function<void(std::string_view command, std::string_view arguments_json, Reply reply)>;
/// The one-time setup: builds the shared state, which delivers its events to the sink, and
/// answers how commands are dispatched, or the reason start-up fails.
using SetupStep = std::function<Result<Dispatch>(EventSink sink)>;

/// The fixed application context the shell runs with.
struct Context {
  config::Context config;
  const page_assets::EmbeddedPage* page = nullptr;
};

class Shell {
 public:
  /// `program` (the program's file as resolved at start-up) and `argv` are kept for the restart
  /// call, which executes that file again with the same arguments.
  Shell(Context context, SetupStep setup, std::vector<std::string> argv, std::filesystem::path program);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  /// Runs the event loop until the window closes; answers the process's exit status.
  int run();

 private:
  void on_activate();
  Result<void> start();
  void present_existing_window();
  void create_window();
  /// Once the window manager has framed the window: shrinks and moves it so that the frame fits.
  static int on_first_map(Shell* self);  // a gboolean: whether the event was handled
  void serve_page(WebKitURISchemeRequest* request);
  void serve_ipc(WebKitURISchemeRequest* request);
  void run_shell_call(std::string_view call, std::string_view arguments_json, Reply reply);
  void pick_folder(Reply reply);
  Result<void> restart();
  void deliver_event(const std::string& event, const std::string& payload_json);

  Context context_;
  SetupStep setup_;
  std::vector<std::string> argv_;
  std::filesystem::path program_;
  Dispatch dispatch_;
  int exit_status_ = 0;
  bool activated_ = false;

  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  /// Page-side handler ids per event name, as the page subscribed them.
  std::map<std::string, std::set<long long>> subscriptions_;
  /// Cleared when the shell goes away, so late answers from other threads are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

/// Changes the built context and setup step before the shell starts; only the window benchmark's
/// own build gives one.
using Adjust = std::function<void(Context& context, SetupStep& setup)>;

/// Program entry: start-up in its fixed order; every start-up failure exits with status 101.
int run(int argc, char** argv, const Adjust& adjust = {});

}  // namespace quillbox::shell
