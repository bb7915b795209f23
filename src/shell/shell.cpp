#include "shell/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <optional>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "app.hpp"
#include "log.hpp"
#include "shell/main_queue.hpp"

namespace quillbox::shell {

namespace {

constexpr std::string_view log_target = "quillbox_lib";
/// Larger request bodies are refused; the biggest document the page sends is far below this.
constexpr std::size_t max_request_body = 64 * 1024 * 1024;

struct Header {
  std::string name;
  std::string value;
};

/// Finishes a scheme request with a complete in-memory response.
void respond(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
             const std::vector<Header>& headers) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& header : headers) soup_message_headers_append(soup_headers, header.name.c_str(), header.value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

/// Whether an entry of the engine's context menu edits text or copies (a selection, an address),
/// as against one that navigates, reloads the page, opens another window or downloads.
bool editing_entry(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

/// Leaves the editing entries of a context menu, without separators at its ends or side by side.
void keep_editing_entries(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> items;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next)
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(item->data));
  bool after_entry = false;
  WebKitContextMenuItem* pending_separator = nullptr;
  for (WebKitContextMenuItem* item : items) {
    if (webkit_context_menu_item_is_separator(item)) {
      if (after_entry && pending_separator == nullptr) pending_separator = item;
      else webkit_context_menu_remove(menu, item);
      continue;
    }
    if (!editing_entry(webkit_context_menu_item_get_stock_action(item))) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    after_entry = true;
    pending_separator = nullptr;
  }
  if (pending_separator != nullptr) webkit_context_menu_remove(menu, pending_separator);
}

Result<std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return std::string();
  std::string body;
  char chunk[16384];
  Result<std::string> result = std::string();
  while (true) {
    GError* error = nullptr;
    gsize read = 0;
    if (!g_input_stream_read_all(stream, chunk, sizeof chunk, &read, nullptr, &error)) {
      result = fail(std::string("Could not read the request: ") + error->message);
      g_error_free(error);
      break;
    }
    body.append(chunk, read);
    if (body.size() > max_request_body) {
      result = fail("The request is too large");
      break;
    }
    if (read < sizeof chunk) {
      result = std::move(body);
      break;
    }
  }
  g_object_unref(stream);
  return result;
}

std::string unescape(const char* text) {
  char* plain = g_uri_unescape_string(text, nullptr);
  if (plain == nullptr) return {};
  std::string out(plain);
  g_free(plain);
  return out;
}

/// The work area of the monitor the window is on once shown, or else opens on: the one under the
/// pointer, where GTK's own centring would put it, else the primary one; none without a monitor.
std::optional<config::ScreenArea> window_work_area(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* shown = gtk_widget_get_window(window); shown != nullptr) {
    monitor = gdk_display_get_monitor_at_window(display, shown);
  } else if (GdkSeat* seat = gdk_display_get_default_seat(display); seat != nullptr) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat); pointer != nullptr) {
      int x = 0;
      int y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return config::ScreenArea{area.x, area.y, area.width, area.height};
}

/// On a screen smaller than the window's minimum, the minimum gives way, so nothing is out of reach.
void set_minimum_size(GtkWidget* window, config::ScreenArea minimum) {
  GdkGeometry geometry{};
  geometry.min_width = minimum.width;
  geometry.min_height = minimum.height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

}  // namespace

Shell::Shell(Context context, SetupStep setup, std::vector<std::string> argv, std::filesystem::path program)
    : context_(std::move(context)), setup_(std::move(setup)), argv_(std::move(argv)), program_(std::move(program)) {
  app_ = gtk_application_new(context_.config.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect_swapped(app_, "activate", G_CALLBACK(+[](Shell* self) { self->on_activate(); }), this);
}

Shell::~Shell() {
  *alive_ = false;
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  if (web_context_ != nullptr) g_object_unref(web_context_);
  g_signal_handlers_disconnect_by_data(app_, this);
  g_object_unref(app_);
}

int Shell::run() {
  // SIGTERM and SIGINT close the app as closing its window does; the backend's shutdown, when the
  // shell goes, then ends every child process and the program exits.
  auto quit = +[](gpointer app) -> gboolean {
    g_application_quit(G_APPLICATION(app));
    return G_SOURCE_CONTINUE;
  };
  const guint on_term = g_unix_signal_add(SIGTERM, quit, app_);
  const guint on_interrupt = g_unix_signal_add(SIGINT, quit, app_);
  const int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
  g_source_remove(on_term);
  g_source_remove(on_interrupt);
  // Asked to stop: the backend goes now (its runtime's shutdown kills every child and starts no
  // other), not after the window has been taken down.
  dispatch_ = nullptr;
  return exit_status_ != 0 ? exit_status_ : status;
}

void Shell::on_activate() {
  if (activated_) {
    present_existing_window();
    return;
  }
  activated_ = true;
  if (auto started = start(); !started) {
    std::fprintf(stderr, "Quillbox could not start: %s\n", started.error().c_str());
    exit_status_ = 101;
    g_application_quit(G_APPLICATION(app_));
  }
}

Result<void> Shell::start() {
  // Events may come from any thread; they reach the page through the main queue.
  EventSink sink = [alive = alive_, this](std::string_view event, std::string_view payload) {
    post([alive, this, event = std::string(event), payload = std::string(payload)] {
      if (*alive) deliver_event(event, payload);
    });
  };
  dispatch_ = QB_TRY(setup_(std::move(sink)));
  create_window();
  return {};
}

void Shell::present_existing_window() {
  // A second launch: the running instance shows, restores and focuses its window.
  if (window_ == nullptr) {
    log::warn(log_target, "A second Quillbox instance opened before the main window was available");
    return;
  }
  gtk_widget_show(window_);
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
  if (view_ != nullptr) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void Shell::create_window() {
  const auto& window = context_.config.window;
  web_context_ = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  const std::string app_scheme(config::app_scheme);
  const std::string ipc_scheme(config::ipc_scheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc_scheme.c_str());
  webkit_web_context_register_uri_scheme(
      web_context_, app_scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<Shell*>(self)->serve_page(request); }, this,
      nullptr);
  webkit_web_context_register_uri_scheme(
      web_context_, ipc_scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<Shell*>(self)->serve_ipc(request); }, this,
      nullptr);

  window_ = gtk_application_window_new(app_);
  gtk_window_set_title(GTK_WINDOW(window_), std::string(window.title).c_str());
  // Its configured size where the screen has room, else the largest size that fits, centred on
  // the monitor: a window taller than the screen hides the message bar and the drawer's foot.
  const auto work_area = window_work_area(window_);
  const auto placed = work_area ? config::fit_window(window, *work_area)
                                : config::ScreenArea{0, 0, window.width, window.height};
  gtk_window_set_default_size(GTK_WINDOW(window_), placed.width, placed.height);
  set_minimum_size(window_, work_area ? config::window_minimum(window, *work_area)
                                      : config::ScreenArea{0, 0, window.min_width, window.min_height});
  gtk_window_set_resizable(GTK_WINDOW(window_), window.resizable);
  if (window.centered && work_area) {
    gtk_window_move(GTK_WINDOW(window_), placed.x, placed.y);
    // The title bar and borders are known only once the window manager has framed the window;
    // then the window shrinks and moves if its frame would leave the work area.
    g_signal_connect_swapped(window_, "map-event", G_CALLBACK(on_first_map), this);
  } else if (window.centered) {
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  }
  const auto& icon = context_.config.icon_rgba;
  GBytes* icon_bytes = g_bytes_new(icon.data(), icon.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(icon_bytes, GDK_COLORSPACE_RGB, TRUE, 8, config::icon_size,
                                                config::icon_size, config::icon_size * 4);
  gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(icon_bytes);
  g_signal_connect_swapped(window_, "destroy", G_CALLBACK(+[](Shell* self) {
                             self->window_ = nullptr;
                             self->view_ = nullptr;
                           }),
                           this);

  // Classic scrollbars: overlay ones fade in and out on every scroll and hover, and without
  // compositing each step of the fade repaints the whole scrolled area (see shell.hpp).
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-overlay-scrolling", FALSE, nullptr);
  }
  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(web_context_));
  // Without compositing a blinking caret repaints only itself (see shell.hpp).
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Only the app's own pages may load in the window, and it opens no other window.
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);
                       log::warn(log_target, "Quillbox refused to open a new window");
                       return TRUE;
                     }
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     if (uri != nullptr && config::is_app_address(uri)) return FALSE;
                     webkit_policy_decision_ignore(decision);
                     log::warn(log_target, std::string("Quillbox refused to navigate away from the app: ") +
                                               (uri != nullptr ? uri : ""));
                     return TRUE;
                   }),
                   this);
  // The page's own controls are the app's menus: of the engine's context menu only the editing
  // entries stay, and where none is left it does not open.
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean {
                     keep_editing_entries(menu);
                     return webkit_context_menu_get_n_items(menu) == 0;
                   }),
                   nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, Shell* self) {
                     // A new document starts without subscriptions.
                     if (event == WEBKIT_LOAD_STARTED) self->subscriptions_.clear();
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  const std::string address = std::string(config::app_origin) + "/" + std::string(window.content);
  webkit_web_view_load_uri(view_, address.c_str());
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

int Shell::on_first_map(Shell* self) {
  g_signal_handlers_disconnect_by_func(self->window_, reinterpret_cast<gpointer>(on_first_map), self);
  GdkWindow* surface = gtk_widget_get_window(self->window_);
  if (surface == nullptr) return FALSE;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(surface, &frame);
  const int frame_width = frame.width - gdk_window_get_width(surface);
  const int frame_height = frame.height - gdk_window_get_height(surface);
  if (frame_width <= 0 && frame_height <= 0) return FALSE;
  const auto work_area = window_work_area(self->window_);
  if (!work_area) return FALSE;
  const auto& window = self->context_.config.window;
  const auto placed = config::fit_window(window, *work_area, std::max(0, frame_width), std::max(0, frame_height));
  set_minimum_size(self->window_,
                   config::window_minimum(window, *work_area, std::max(0, frame_width), std::max(0, frame_height)));
  if (placed == config::ScreenArea{frame.x, frame.y, gdk_window_get_width(surface), gdk_window_get_height(surface)}) {
    return FALSE;
  }
  gtk_window_resize(GTK_WINDOW(self->window_), placed.width, placed.height);
  gtk_window_move(GTK_WINDOW(self->window_), placed.x, placed.y);
  return FALSE;
}

void Shell::serve_page(WebKitURISchemeRequest* request) {
  if (webkit_uri_scheme_request_get_web_view(request) != view_ ||
      !config::is_app_address(webkit_uri_scheme_request_get_uri(request))) {
    respond(request, 403, "text/plain; charset=utf-8", "Forbidden", {});
    return;
  }
  const auto served = page_assets::serve(*context_.page, webkit_uri_scheme_request_get_path(request));
  if (!served) {
    respond(request, 404, "text/plain; charset=utf-8", served.error(), {});
    return;
  }
  std::vector<Header> headers;
  if (!served->content_security_policy.empty()) {
    headers.push_back({"Content-Security-Policy", served->content_security_policy});
  }
  respond(request, 200, served->content_type, served->body, headers);
}

void Shell::serve_ipc(WebKitURISchemeRequest* request) {
  const std::vector<Header> cors{{"Access-Control-Allow-Origin", std::string(config::app_origin)},
                                 {"Access-Control-Allow-Methods", "POST"},
                                 {"Access-Control-Allow-Headers", "Content-Type"},
                                 {"Vary", "Origin"}};
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && std::strcmp(method, "OPTIONS") == 0) {
    respond(request, 204, "text/plain", "", cors);
    return;
  }
  auto answer_text = [request, cors](int status, std::string text) {
    respond(request, status, status == 200 ? "application/json" : "text/plain; charset=utf-8", std::move(text), cors);
  };

  // The call's name is the path without its leading slash; an undecodable path names nothing.
  std::string call = unescape(webkit_uri_scheme_request_get_path(request));
  call.erase(0, call.starts_with('/') ? 1 : 0);
  const bool from_window = webkit_uri_scheme_request_get_web_view(request) == view_ && view_ != nullptr;
  const char* page_address = from_window ? webkit_web_view_get_uri(view_) : nullptr;
  const std::string origin = page_address != nullptr ? config::origin_of(page_address) : std::string();
  const auto kind = config::check_call(context_.config.permissions,
                                       from_window ? context_.config.window.label : std::string_view("(none)"),
                                       origin.empty() ? std::string_view("(none)") : origin, call);
  if (!kind) {
    log::warn(log_target, kind.error());
    answer_text(403, kind.error());
    return;
  }
  if (method == nullptr || std::strcmp(method, "POST") != 0) {
    answer_text(405, "Quillbox accepts calls only as POST requests");
    return;
  }
  auto body = read_body(request);
  if (!body) {
    answer_text(400, body.error());
    return;
  }
  if (body->empty()) *body = "{}";

  // The request stays alive until its answer comes back through the main queue.
  g_object_ref(request);
  Reply reply = [alive = alive_, request, cors](Result<std::string> result) {
    post([alive, request, cors, result = std::move(result)]() mutable {
      if (*alive) {
        if (result) {
          respond(request, 200, "application/json", std::move(*result), cors);
        } else {
          respond(request, 400, "text/plain; charset=utf-8", std::move(result.error()), cors);
        }
      }
      g_object_unref(request);
    });
  };
  if (*kind == config::CallKind::Shell) {
    run_shell_call(call, *body, std::move(reply));
  } else if (dispatch_) {
    dispatch_(call, *body, std::move(reply));
  } else {
    reply(fail("The command " + std::string(call) + " was cancelled"));
  }
}

void Shell::run_shell_call(std::string_view call, std::string_view arguments_json, Reply reply) {
  const auto arguments = nlohmann::json::parse(arguments_json, nullptr, false);
  if (!arguments.is_object()) {
    reply(fail("The arguments of " + std::string(call) + " must be a JSON object"));
    return;
  }
  if (call == config::shell_call::app_version) {
    reply(nlohmann::json(context_.config.version_text).dump());
    return;
  }
  if (call == config::shell_call::event_listen || call == config::shell_call::event_unlisten) {
    const auto event = arguments.find("event");
    const auto handler = arguments.find("handler");
    if (event == arguments.end() || !event->is_string() || handler == arguments.end() ||
        !handler->is_number_integer()) {
      reply(fail(std::string(call) + " needs an event name and a handler id"));
      return;
    }
    auto& handlers = subscriptions_[event->get<std::string>()];
    if (call == config::shell_call::event_listen) {
      handlers.insert(handler->get<long long>());
    } else {
      handlers.erase(handler->get<long long>());
    }
    reply(std::string("null"));
    return;
  }
  if (call == config::shell_call::dialog_open) {
    // Only the page's one use is offered: a single folder.
    const auto options = arguments.find("options");
    const auto flag = [&](const char* name) {
      const auto value = options->find(name);
      return value != options->end() && value->is_boolean() && value->get<bool>();
    };
    if (options == arguments.end() || !options->is_object() || !flag("directory") || flag("multiple")) {
      reply(fail("Quillbox offers only the folder picker"));
      return;
    }
    pick_folder(std::move(reply));
    return;
  }
  if (call == config::shell_call::process_restart) {
    auto restarted = restart();
    // Reached only when the program could not be started again.
    reply(fail(restarted ? std::string("Could not restart Quillbox") : restarted.error()));
    return;
  }
  reply(fail("Quillbox refused " + std::string(call) + ": the page is not allowed to make this call"));
}

void Shell::pick_folder(Reply reply) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Choose a folder", window_ != nullptr ? GTK_WINDOW(window_) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  auto* pending = new Reply(std::move(reply));
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, Reply* pending) {
                          // Nothing may throw out of this callback into GTK.
                          char* path = response == GTK_RESPONSE_ACCEPT
                                           ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                                           : nullptr;
                          auto answer = app::picked_folder_answer(path);
                          g_free(path);
                          (*pending)(std::move(answer));
                          g_object_unref(dialog);
                        }),
                        pending, [](gpointer data, GClosure*) { delete static_cast<Reply*>(data); },
                        GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

Result<void> Shell::restart() {
  // Give up the single-instance name first, so the new image becomes the running instance.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_)); bus != nullptr) {
    GError* error = nullptr;
    GVariant* released = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", context_.config.identifier.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &error);
    if (released != nullptr) g_variant_unref(released);
    if (error != nullptr) {
      log::warn(log_target, std::string("Could not release the single-instance name: ") + error->message);
      g_error_free(error);
    }
  }
  // The file resolved at start-up: an installed update has been renamed over it, while
  // /proc/self/exe still names the old image.
  return app::exec_program(program_, argv_);
}

void Shell::deliver_event(const std::string& event, const std::string& payload_json) {
  const auto subscribed = subscriptions_.find(event);
  if (view_ == nullptr || subscribed == subscriptions_.end() || subscribed->second.empty()) return;
  // Re-encode so that only a JSON value, never other script text, reaches the page.
  const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) {
    log::warn(log_target, "Dropped the event " + event + ": its payload is not JSON");
    return;
  }
  const std::string script = "window.__quillboxEvents && window.__quillboxEvents.deliver(" +
                             nlohmann::json(event).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ", " + payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace quillbox::shell
