// The page as the build embedded it: exactly the document and one bundle, the document loads that
// bundle, and the recorded hash is the digest of the decompressed bundle.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>

#include "embedded_page.hpp"

namespace pa = quillbox::page_assets;

namespace {

// Gives two digits per byte, high half first, so 0x2f becomes "2f". The digits are lowercase
// because the result is compared with the recorded hash as text.
std::string hex_sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

}  // namespace

TEST(EmbeddedPage, HoldsTheDocumentAndTheBundleItLoads) {
  const auto& page = quillbox::page::embedded();
  ASSERT_EQ(page.assets.size(), 2u);
  EXPECT_EQ(page.assets[0].path, "/index.html");
  // The two ends of the name are checked here, and the full path found is then looked up in the
  // document's script tag.
  const std::string bundle_path(page.assets[1].path);
  EXPECT_TRUE(bundle_path.starts_with("/assets/index-") && bundle_path.ends_with(".js")) << bundle_path;

  const auto html = pa::decompress(page.assets[0].brotli);
  ASSERT_TRUE(html) << html.error();
  EXPECT_NE(html->find("<script type=\"module\" crossorigin src=\"" + bundle_path + "\"></script>"), std::string::npos);
  // The placeholder must survive the build, since serve swaps it for a nonce in the response.
  EXPECT_NE(html->find(std::string("<style nonce=\"") + std::string(pa::nonce_placeholder) + "\">"), std::string::npos);
  EXPECT_EQ(html->find("<script>"), std::string::npos) << "no inline script";

  const auto bundle = pa::decompress(page.assets[1].brotli);
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_EQ(page.bundle_sha256_hex, hex_sha256(*bundle));
}

TEST(EmbeddedPage, ServesTheDocumentWithAFreshNonceAndTheBundleHash) {
  const auto& page = quillbox::page::embedded();
  const auto first = pa::serve(page, "/");
  const auto second = pa::serve(page, "/index.html");
  ASSERT_TRUE(first && second);
  // Both paths give the same document, so it is the nonce that makes the bodies differ.
  EXPECT_NE(first->body, second->body);
  EXPECT_EQ(first->body.find(pa::nonce_placeholder), std::string::npos);
  const auto hash = pa::hash_source(page.bundle_sha256_hex);
  ASSERT_TRUE(hash);
  // The closing semicolon in the search text shows that the hash is the last script source, with
  // nothing more permitted after it.
  EXPECT_NE(first->content_security_policy.find("script-src 'self' " + *hash + ";"), std::string::npos)
      << first->content_security_policy;
}
