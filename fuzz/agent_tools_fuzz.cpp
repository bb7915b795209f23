// Arbitrary bytes as the agent-tool settings document and as an agent's parameter text. Settings
// that read write back to the same settings; the words of a parameter text, quoted again for the
// shell, split back into the same words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent_tools.hpp"
#include "text.hpp"

namespace {

using namespace quillbox;

std::string single_quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // No PATH and no home: nothing on this machine changes the answer.
  agent_tools::Host host;
  host.file_manager_bus = false;

  if (auto settings = agent_tools::parse(text, "fuzz input", host)) {
    auto again = agent_tools::parse(agent_tools::file_bytes(*settings), "written settings", host);
    if (!again || !(*again == *settings)) std::abort();
  }

  if (auto words = agent_tools::parse_arguments(text)) {
    std::string quoted;
    for (const auto& word : *words) quoted += single_quoted(word) + " ";
    if (text::code_point_count(quoted) <= agent_tools::kMaxArgumentText) {
      auto split = agent_tools::parse_arguments(quoted);
      if (!split || *split != *words) std::abort();
    }
  }
  return 0;
}
