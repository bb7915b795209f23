// Arbitrary bytes as the workspace settings document: reading and validating must never crash,
// hang or leak. Settings that validate write back to the same settings, and validating them
// again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/record.hpp"
#include "models.hpp"
#include "workspace_settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillbox;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = json::read_text<models::WorkspaceSettings>(text);
  if (!read) return 0;
  auto settings = workspace_settings::normalize(*read);
  if (!settings) return 0;
  auto written = json::read_text<models::WorkspaceSettings>(json::write_pretty(*settings));
  if (!written || !(*written == *settings)) std::abort();
  auto twice = workspace_settings::normalize(*written);
  if (!twice || !(*twice == *settings)) std::abort();
  return 0;
}
