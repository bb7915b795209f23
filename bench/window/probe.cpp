// The real program with a measuring script added to its page, for bench/window/run only: the
// script (readme-draw.js, then probe.js) reports through the `bench_report` command, which this
// build prints.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "page_assets.hpp"
#include "shell/shell.hpp"

namespace qs = quillbox::shell;
namespace pa = quillbox::page_assets;

namespace {

constexpr std::string_view probe_path = "/assets/window-probe.js";

/// The embedded page with the probe's script loaded after the app's.
struct ProbedPage {
  std::vector<std::vector<unsigned char>> bodies;
  std::vector<pa::EmbeddedAsset> assets;
  pa::EmbeddedPage page;

  explicit ProbedPage(const pa::EmbeddedPage& original) {
    std::stringstream script;
    for (const char* path : {QUILLBOX_README_DRAW_SCRIPT, QUILLBOX_PROBE_SCRIPT}) {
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

}  // namespace

int main(int argc, char** argv) {
  return qs::run(argc, argv, [](qs::Context& context, qs::SetupStep& setup) {
    static ProbedPage probed(*context.page);
    context.page = &probed.page;
    setup = [inner = std::move(setup)](qs::EventSink sink) -> quillbox::Result<qs::Dispatch> {
      auto dispatch = inner(std::move(sink));
      if (!dispatch) return dispatch;
      return qs::Dispatch([dispatch = *dispatch](std::string_view command, std::string_view arguments, qs::Reply reply) {
        if (command != "bench_report") return dispatch(command, arguments, std::move(reply));
        std::printf("%.*s\n", static_cast<int>(arguments.size()), arguments.data());
        std::fflush(stdout);
        reply(std::string("null"));
      });
    };
  });
}
