// The real program with a measuring script added to its page, for bench/window/run only: the
// script (readme-draw.js, dialog-bench.js, probe.js, dialogs.js and screens.js) reports through the
// `bench_report` command, which this build prints, and asks the run script for real input through
// `bench_ask`, which it prints and answers with the run script's next line on standard input.
//
// With QUILLBOX_PROBE_GITHUB (a script of the test host's fake GitHub), GitHub is that fake on
// loopback, with a stored token, and the page measures the dialogs, or with QUILLBOX_PROBE_SCREENS
// the screens: the program itself is only ever pointed at GitHub.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "auth.hpp"
#include "page_assets.hpp"
#include "scripted_github.hpp"
#include "shell/backend.hpp"
#include "shell/shell.hpp"
#include "support/fake_credentials.hpp"

namespace qs = quillbox::shell;
namespace pa = quillbox::page_assets;

namespace {

constexpr std::string_view probe_path = "/assets/window-probe.js";

/// The embedded page with the probe's script loaded after the app's.
struct ProbedPage {
  std::vector<std::vector<unsigned char>> bodies;
  std::vector<pa::EmbeddedAsset> assets;
  pa::EmbeddedPage page;

  ProbedPage(const pa::EmbeddedPage& original, bool dialogs, bool screens) {
    std::stringstream script;
    if (screens) script << "window.benchScreens = true;\n";
    else if (dialogs) script << "window.benchWindowDialogs = true;\n";
    for (const char* path : {QUILLBOX_README_DRAW_SCRIPT, QUILLBOX_DIALOG_BENCH_SCRIPT, QUILLBOX_PROBE_SCRIPT, QUILLBOX_DIALOGS_SCRIPT,
                             QUILLBOX_SCREENS_SCRIPT}) {
      std::ifstream file(path);
      script << file.rdbuf() << '\n';
    }
    bodies.reserve(original.assets.size() + 1);
    for (const auto& asset : original.assets) {
      if (asset.path != "/index.html") {
        assets.push_back(asset);
        continue;
      }
      std::string html = pa::decompress(asset.brotli).value();
      html.insert(html.find("</head>"), "<script type=\"module\" src=\"" + std::string(probe_path) + "\"></script>");
      assets.push_back({asset.path, bodies.emplace_back(pa::compress(html))});
    }
    assets.push_back({probe_path, bodies.emplace_back(pa::compress(script.str()))});
    page = {assets, original.bundle_sha256_hex};
  }
};

/// The fake GitHub of the dialogs run, scripted from `path`, and the program's inputs pointed at it.
quillbox::state::Inputs with_fake_github(const char* path) {
  static quillbox::testhost::ScriptedGitHub github;
  std::ifstream file(path);
  auto script = nlohmann::json::parse(file, nullptr, false);
  if (script.is_discarded()) {
    std::fprintf(stderr, "window_probe: %s is not JSON\n", path);
    std::exit(2);
  }
  if (auto error = github.apply(script)) {
    std::fprintf(stderr, "window_probe: the fake GitHub refused its script: %s\n", error->c_str());
    std::exit(2);
  }
  auto credentials = std::make_shared<quillbox::testing::FakeCredentialStore>();
  credentials->put(quillbox::auth::kService, quillbox::auth::kAccount, "bench-token");
  auto inputs = quillbox::app::inputs_from_environment(quillbox::app::resolve_program_path().value_or(""));
  inputs.github_api_url = github.url();
  inputs.github_ca_file = github.ca_file();
  inputs.ssh_program = github.ssh_program().string();
  inputs.update_endpoints = std::vector<std::string>{github.manifest_url()};
  inputs.credentials = std::move(credentials);
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  return qs::run(argc, argv, [](qs::Context& context, qs::SetupStep& setup) {
    const char* github = std::getenv("QUILLBOX_PROBE_GITHUB");
    static ProbedPage probed(*context.page, github != nullptr, github != nullptr && std::getenv("QUILLBOX_PROBE_SCREENS") != nullptr);
    context.page = &probed.page;
    if (github != nullptr) setup = qs::backend_setup(with_fake_github(github));
    setup = [inner = std::move(setup)](qs::EventSink sink) -> quillbox::Result<qs::Dispatch> {
      auto dispatch = inner(std::move(sink));
      if (!dispatch) return dispatch;
      return qs::Dispatch([dispatch = *dispatch](std::string_view command, std::string_view arguments, qs::Reply reply) {
        if (command != "bench_report" && command != "bench_ask") return dispatch(command, arguments, std::move(reply));
        std::printf("%.*s\n", static_cast<int>(arguments.size()), arguments.data());
        std::fflush(stdout);
        if (command == "bench_report") return reply(std::string("null"));
        // The run script answers once it has done what was asked; the page waits for it.
        std::thread([reply = std::move(reply)] {
          std::string line;
          std::getline(std::cin, line);
          reply(nlohmann::json(line).dump());
        }).detach();
      });
    };
  });
}
