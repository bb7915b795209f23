// Arbitrary bytes as an address (remote, resource or update address): parsing and serializing
// must never crash, hang or read out of bounds. What the parser answers is checked against
// Node's parser by the differential test, not here.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillbox;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = url::parse(text);
  if (parsed) {
    (void)parsed->href();
    (void)parsed->special();
    (void)url::default_port(parsed->scheme);
    parsed->clear_query_and_fragment();
    (void)url::parse(parsed->href());
  }
  return 0;
}
