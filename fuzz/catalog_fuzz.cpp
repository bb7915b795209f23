// Arbitrary bytes as the project catalog: reading, upgrading and validating must never crash,
// hang or leak; a catalog that reads writes back to the same catalog at the current version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "catalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillbox;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = catalog::parse(text, "fuzz input");
  if (!parsed) return 0;
  auto again = catalog::parse(json::write_pretty(parsed->catalog) + "\n", "written catalog");
  if (!again || again->upgraded || !(again->catalog == parsed->catalog)) std::abort();
  return 0;
}
