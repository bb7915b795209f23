// Arbitrary bytes as an organization document: reading and validating must never crash, hang or
// leak; a document that reads writes back to the same document, and a valid one stays valid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillbox;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto store = json::read_text<metadata::MetadataStore>(text);
  if (store) {
    auto again = json::read_text<metadata::MetadataStore>(json::write_pretty(*store));
    if (!again || !(*again == *store)) std::abort();
    auto parsed = json::parse_value(json::write_compact(*store));
    if (!parsed) std::abort();
    auto from_value = json::read_value<metadata::MetadataStore>(*parsed);
    if (!from_value || !(*from_value == *store)) std::abort();
  }
  auto loaded = metadata::parse_store_document(text, "fuzz input");
  if (loaded) {
    auto bytes = metadata::materialized_contents(loaded->store);
    if (!bytes) std::abort();
    auto reread = metadata::parse_store_document(*bytes, "written document");
    if (!reread || reread->upgraded || !(reread->store == loaded->store)) std::abort();
  }
  return 0;
}
