// The shell in a real window (run in a virtual X server by tests/e2e/run): a probe page served by
// the app scheme drives the bridge and reports what it saw through a command of a fake backend.
#include "shell/shell.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <map>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

namespace qs = quillbox::shell;
namespace pa = quillbox::page_assets;
using nlohmann::json;

namespace {

// The style carries a nonce placeholder. The script later reads the nonce property of this element
// and reports it, so the test sees what the page was really given.
const std::string probe_html = R"(<!doctype html><html><head>
<style nonce="__QUILLBOX_STYLE_NONCE__">body { margin: 0 }</style>
<script type="module" src="/assets/index-probe.js"></script></head><body></body></html>)";

// Each step is awaited, so the reports arrive in order and "done" comes last. The violation
// listener is installed before anything can be refused, and deliver before listen is called. The
// pauses leave time for events and policy reports, which arrive outside the awaited calls. The
// navigation stands near the end because, if it were let through, it would replace the page and
// neither "location" nor "done" would be reported.
const std::string probe_js = R"JS(
const violations = [];
document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
const call = async (name, args) => {
  const r = await fetch("ipc://localhost/" + encodeURIComponent(name), {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(args ?? {}) });
  // Reading the answer at all needs the CORS answer with the app's origin.
  return { status: r.status, text: await r.text() };
};
const report = (name, value) => call("report", { name, value });
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
(async () => {
  await report("nonce", document.querySelector("style").nonce);
  await report("command", await call("echo", { request: { a: 1 } }));
  await report("failing", await call("failing", {}));
  await report("refused", await call("shell:process.exit", {}));
  await report("version", await call("shell:app.version", {}));
  await report("save dialog", await call("shell:dialog.open", { options: { directory: false } }));
  const events = [];
  window.__quillboxEvents = { deliver: (event, payload) => events.push({ event, payload }) };
  await report("listen", await call("shell:event.listen", { event: "local-fs-changed", target: "any", handler: 7 }));
  await call("emit", {});
  await pause(300);
  await call("shell:event.unlisten", { event: "local-fs-changed", handler: 7 });
  await call("emit", {});
  await pause(300);
  await report("events", events);
  const style = document.createElement("style");
  style.textContent = "body { color: red }";
  document.head.appendChild(style);
  const marked = document.body.appendChild(document.createElement("div"));
  marked.setAttribute("style", "min-height: 7px");
  const scripted = document.body.appendChild(document.createElement("div"));
  scripted.style.minHeight = "5px";
  const image = document.body.appendChild(document.createElement("img"));
  image.src = "http://asset.localhost/asset.png";
  await pause(100);
  await report("styles", [getComputedStyle(marked).minHeight, getComputedStyle(scripted).minHeight]);
  await report("violations", [...violations].sort());
  await report("opened", window.open("https://example.com/") === null);
  location.href = "https://example.com/";
  await pause(500);
  await report("location", location.href);
  await report("done", null);
})();
)JS";

// Members are initialised in the order of their declaration, and each one here is built from those
// above it, so the order must stay: compressed bytes, then assets, then page.
struct Probe {
  std::vector<unsigned char> html = pa::compress(probe_html);
  std::vector<unsigned char> js = pa::compress(probe_js);
  std::vector<pa::EmbeddedAsset> assets{{"/index.html", html}, {"/assets/index-probe.js", js}};
  pa::EmbeddedPage page{assets, "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"};
};

// The context gets the address of the page, not a copy, so the caller keeps the page alive as long
// as the shell. Both tests declare the probe before the shell, which destroys it after.
qs::Context context_for(const pa::EmbeddedPage& page, const char* id) {
  auto config = quillbox::config::build_context();
  EXPECT_TRUE(config);
  config->identifier = id;  // its own single-instance name, apart from a running Quillbox
  return {std::move(*config), &page};
}

// Asks each toplevel to close, as its close button would. The list belongs to the caller and is
// freed here; the windows in it do not.
void close_windows() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) gtk_window_close(GTK_WINDOW(item->data));
  g_list_free(windows);
}

}  // namespace

// The probe page does the acting and this test only records: run() blocks while the page sends its
// reports through the fake backend, "done" closes the windows, and the checks start once run() has
// returned.
TEST(Shell, BridgesCommandsEventsAndPermissionsForTheAppPage) {
  Probe probe;
  std::map<std::string, json> reports;
  std::vector<std::string> dispatched;
  qs::SetupStep setup = [&](qs::EventSink sink) -> quillbox::Result<qs::Dispatch> {
    // The sink is copied because it is a parameter of the setup step, gone when that returns,
    // while the dispatch is called later. The maps and vectors are locals of the test and can be
    // held by reference.
    return qs::Dispatch([&, sink](std::string_view command, std::string_view arguments, qs::Reply reply) {
      dispatched.emplace_back(command);
      const auto args = json::parse(arguments);
      if (command == "report") {
        reports[args["name"]] = args["value"];
        if (args["name"] == "done") close_windows();
        reply(std::string("null"));
      } else if (command == "echo") {
        // Answered later from another thread, as the asynchronous commands are.
        std::thread([reply, text = args.dump()] { reply(text); }).detach();
      } else if (command == "failing") {
        // A failed result reaches the page as status 400 with this message as the plain body.
        reply(quillbox::fail("Could not do it: no reason"));
      } else if (command == "emit") {
        // The events are sent from another thread, and the join makes sure both were handed over
        // before the page gets its answer.
        std::thread([sink] {
          sink("local-fs-changed", R"({"generation":3,"changes":[],"fullRescan":true,"x":"</script>"})");
          sink("app-update-progress", R"({"downloaded":1,"total":null,"finished":false})");
        }).join();
        reply(std::string("null"));
      } else {
        reply(quillbox::fail("Command " + std::string(command) + " not found"));
      }
    });
  };
  qs::Shell shell(context_for(probe.page, "com.tarvane.quillbox.shelltest"), setup, {"shell_test"}, {});
  // If the page stalls, this closes the windows after 30 seconds, so that run() returns and the
  // missing "done" fails the test instead of hanging it.
  g_timeout_add_seconds(30, [](gpointer) -> gboolean { close_windows(); return G_SOURCE_REMOVE; }, nullptr);
  EXPECT_EQ(shell.run(), 0);

  // Stops here when the page did not finish, since the lookups below would add null entries for
  // missing reports.
  ASSERT_TRUE(reports.contains("done")) << "the probe page did not finish";
  EXPECT_TRUE(reports["nonce"].is_string() && reports["nonce"].get<std::string>().size() == 24) << reports["nonce"];
  EXPECT_EQ(reports["command"], (json{{"status", 200}, {"text", R"({"request":{"a":1}})"}}));
  EXPECT_EQ(reports["failing"]["status"], 400);
  EXPECT_EQ(reports["failing"]["text"], "Could not do it: no reason");
  EXPECT_EQ(reports["refused"]["status"], 403);
  EXPECT_EQ(reports["refused"]["text"], "Quillbox refused shell:process.exit: the page is not allowed to make this call");
  // The answer is JSON text that the page does not parse, so the quotes are part of it.
  EXPECT_EQ(reports["version"]["text"], "\"0.4.0\"");
  EXPECT_EQ(reports["save dialog"]["text"], "Quillbox offers only the folder picker");
  EXPECT_EQ(reports["listen"]["text"], "null");
  // The two emits send four events in all, and one is expected: app-update-progress was never
  // listened to, and the second emit comes after unlisten. The closing script tag in the payload
  // must arrive unchanged.
  EXPECT_EQ(reports["events"],
            json::parse(R"([{"event":"local-fs-changed","payload":{"generation":3,"changes":[],"fullRescan":true,"x":"</script>"}}])"));
  // Styles in markup are refused, styles set by script are not; no local web service is reached.
  EXPECT_EQ(reports["styles"], json::parse(R"(["0px","5px"])"));
  // One entry each for the image, the style attribute and the style element without a nonce. The
  // page sorts them, so the order in which they were raised does not matter.
  EXPECT_EQ(reports["violations"], json::parse(R"(["img-src","style-src-attr","style-src-elem"])"));
  EXPECT_EQ(reports["opened"], true);
  EXPECT_EQ(reports["location"], "quillbox://localhost/index.html");
  // Shell calls never reach the backend.
  for (const auto& command : dispatched) EXPECT_FALSE(command.starts_with("shell:")) << command;
}

// A setup step that fails makes run() return 101 and write the reason to stderr, with no window
// added.
TEST(Shell, AFailedSetupEndsWith101BeforeAnyWindow) {
  Probe probe;
  bool asked = false;
  qs::SetupStep setup = [&](qs::EventSink) -> quillbox::Result<qs::Dispatch> {
    // Shows that the status comes from the failing setup, not from an exit before it was called.
    asked = true;
    return quillbox::fail("Could not read project catalog at /x: Is a directory");
  };
  qs::Shell shell(context_for(probe.page, "com.tarvane.quillbox.shelltest.setup"), setup, {"shell_test"}, {});
  const auto count_windows = [] {
    GList* windows = gtk_window_list_toplevels();
    const auto count = g_list_length(windows);
    g_list_free(windows);
    return count;
  };
  // Compared with a count taken beforehand rather than with zero, as the process may already have
  // toplevels.
  const auto windows_before = count_windows();
  testing::internal::CaptureStderr();
  const int status = shell.run();
  const std::string stderr_text = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_TRUE(asked);
  // Searched for rather than compared whole, because libraries may write their own lines to
  // stderr.
  EXPECT_NE(stderr_text.find("Quillbox could not start: Could not read project catalog at /x: Is a directory"),
            std::string::npos)
      << stderr_text;
  EXPECT_EQ(count_windows(), windows_before);
}
