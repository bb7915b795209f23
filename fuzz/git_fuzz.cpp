// Arbitrary bytes as Git's output: the porcelain v2 status and the origin remote. The health
// read from a status writes and reads back to itself; a cleaned remote never shows credentials,
// a query or a fragment, nor a user name other than "git".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "models.hpp"
#include "project_git.hpp"
#include "url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillbox;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  const models::GitHealth health = scanner::parse_porcelain_status(text);
  auto again = json::read_text<models::GitHealth>(json::write_pretty(health));
  if (!again || !(*again == health)) std::abort();

  const std::string cleaned = scanner::clean_remote(text);
  if (auto parsed = url::parse(cleaned)) {
    if (!parsed->username.empty() || !parsed->password.empty() || parsed->query || parsed->fragment) std::abort();
  } else if (cleaned != "[local filesystem remote]" && cleaned != "[unrecognized remote]" &&
             !cleaned.starts_with("git@") && !cleaned.starts_with("[redacted]@")) {
    std::abort();
  }
  if (auto parsed = url::parse(text)) (void)scanner::coordinate_from_path(parsed->path);
  return 0;
}
