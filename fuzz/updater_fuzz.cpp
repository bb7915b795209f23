// Arbitrary bytes as the files an update brings: the minisign signature and public-key files
// (as the raw file and as the Base64 text the manifest carries), the release date and versions.
// A signature that verifies for one package must not verify for another; a version that reads
// writes back to itself, and version order is antisymmetric.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config.hpp"
#include "updater.hpp"

namespace {

using namespace quillbox;

// A key made for the fuzzer with minisign; the seeds hold a signature it made of kPackage.
constexpr std::string_view kPublicKeyFile =
    "untrusted comment: minisign public key 3AD2ED970EE7B1B2\n"
    "RWSysecOl+3SOuWlwWOvvA7g+AuEc5XKwlQvE+p8niH5Az2NUTftwpln\n";
constexpr std::string_view kPackage = "quillbox package\n";

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

const updater::PublicKey& fuzz_key() {
  static const updater::PublicKey key = [] {
    if (sodium_init() < 0) std::abort();
    auto parsed = updater::parse_public_key(base64(kPublicKeyFile));
    if (!parsed) std::abort();
    return *parsed;
  }();
  return key;
}

void check_signature(std::string_view signature_base64) {
  static const updater::Digest package = updater::digest(kPackage);
  static const updater::Digest other = updater::digest("another package\n");
  (void)updater::parse_public_key(signature_base64);
  if (updater::verify_signature(fuzz_key(), signature_base64, package) &&
      updater::verify_signature(fuzz_key(), signature_base64, other)) {
    std::abort();
  }
}

void check_versions(std::string_view text) {
  const std::size_t newline = text.find('\n');
  auto a = config::parse_version(text.substr(0, newline));
  if (a) {
    auto again = config::parse_version(updater::version_text(*a));
    if (!again || !(*again == *a) || updater::compare_versions(*a, *a) != 0) std::abort();
  }
  if (newline == std::string_view::npos) return;
  auto b = config::parse_version(text.substr(newline + 1));
  if (a && b && updater::compare_versions(*a, *b) != -updater::compare_versions(*b, *a)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_signature(text);
  check_signature(base64(text));
  check_versions(text);
  if (auto date = updater::parse_rfc3339(text)) {
    if (date->month < 1 || date->month > 12 || date->day < 1 || date->day > 31 || date->hour > 23 ||
        date->minute > 59 || date->second > 60 || date->nanosecond > 999'999'999 ||
        date->offsetSeconds <= -86'400 || date->offsetSeconds >= 86'400) {
      std::abort();
    }
  }
  return 0;
}
