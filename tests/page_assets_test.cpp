/*
 * Runs a small page, compressed in memory, through serving, hashing and Accept-Encoding parsing. A
 * request path picks an asset, its Brotli bytes are decompressed, and the document alone gets a
 * nonce and a policy, while the bundle goes out unchanged. DecodedPage answers the same paths but
 * can also hand out the stored Brotli bytes. Failures come back as error texts in the result,
 * which the tests compare.
 */
#include "page_assets.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace pa = quillbox::page_assets;

namespace {

// A digest in hexadecimal as the build records it; its Base64 form appears in the policy.
constexpr std::string_view bundle_hex = "26e33b4f8ee1bcbe1bef8c4abb2a66e2c8c1b0e7fe3d1e5d4b4bbc3c1c8e6c0a";

// Members are initialised in declaration order, and assets is built from html and js, then page
// from assets, so reordering them would read unset members. The document has two placeholders to
// show that replacement does not stop at the first.
struct Fixture {
  std::vector<unsigned char> html = pa::compress(
      "<!doctype html><style nonce=\"__QUILLBOX_STYLE_NONCE__\">a{}</style><style nonce=\"__QUILLBOX_STYLE_NONCE__\">"
      "</style><script type=\"module\" src=\"/assets/index-AB.js\"></script>");
  std::vector<unsigned char> js = pa::compress("console.log(1)");
  std::vector<pa::EmbeddedAsset> assets{{"/index.html", html}, {"/assets/index-AB.js", js}};
  pa::EmbeddedPage page{assets, bundle_hex};
};

}  // namespace

TEST(PageAssets, DocumentGetsAFreshNonceInEveryPlaceholderAndThePolicy) {
  Fixture f;
  const auto first = pa::serve(f.page, "/index.html");
  const auto second = pa::serve(f.page, "/");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->content_type, "text/html; charset=utf-8");

  std::smatch match;
  // Base64 of 16 bytes is 24 characters, padding included.
  ASSERT_TRUE(std::regex_search(first->body, match, std::regex("nonce=\"([A-Za-z0-9+/=]{24})\"")));
  const std::string nonce = match[1];
  EXPECT_EQ(first->body.find(pa::nonce_placeholder), std::string::npos);
  const auto at = first->body.find("nonce=\"" + nonce + "\"");
  // Searching from one past the first hit forces a second occurrence to be found.
  EXPECT_NE(first->body.find("nonce=\"" + nonce + "\"", at + 1), std::string::npos)
      << "the same nonce fills both placeholders";
  // Without this check, the next one would also pass for a body that had lost its nonce
  // attributes.
  EXPECT_NE(second->body.find("nonce=\""), std::string::npos);
  EXPECT_EQ(second->body.find(nonce), std::string::npos) << "each response has its own nonce";

  // The policy is compared whole, so a change to one directive shows up here. The script hash is
  // bundle_hex in Base64: its first bytes 26 e3 3b become "JuM7".
  EXPECT_EQ(first->content_security_policy,
            "default-src 'self'; connect-src 'self' ipc:; img-src 'self' data: blob: https://github.com "
            "https://avatars.githubusercontent.com https://*.githubusercontent.com; style-src 'self' 'nonce-" +
                nonce +
                "'; style-src-attr 'none'; font-src 'self' data:; script-src 'self' "
                "'sha256-JuM7T47hvL4b74xKuypm4sjBsOf+PR5dS0u8PByObAo='; object-src 'none'; base-uri 'none'; "
                "form-action 'none'");
}

TEST(PageAssets, BundleIsServedDecompressedWithoutPolicy) {
  Fixture f;
  const auto js = pa::serve(f.page, "/assets/index-AB.js");
  ASSERT_TRUE(js) << js.error();
  EXPECT_EQ(js->body, "console.log(1)");
  EXPECT_EQ(js->content_type, "text/javascript; charset=utf-8");
  EXPECT_TRUE(js->content_security_policy.empty());
}

TEST(PageAssets, FailuresNameTheProblem) {
  Fixture f;
  EXPECT_EQ(pa::serve(f.page, "/assets/other.js").error(), "No page asset at /assets/other.js");
  // Paths are matched as a whole: the ".." is not resolved, and a known path at the front does not
  // help.
  EXPECT_EQ(pa::serve(f.page, "/index.html/../x").error(), "No page asset at /index.html/../x");

  auto truncated = f.js;
  // Half a stream starts out valid and then runs out of input, which has its own message. The
  // garbage bytes below fail in the decoder, so just the common prefix is checked.
  truncated.resize(truncated.size() / 2);
  EXPECT_EQ(pa::decompress(truncated).error(), "Could not decompress a page asset: the stream is truncated");
  const std::vector<unsigned char> garbage{0xff, 0xff, 0xff, 0xff};
  EXPECT_TRUE(pa::decompress(garbage).error().starts_with("Could not decompress a page asset: "));

  EXPECT_FALSE(pa::hash_source("abc"));
  // This has the right length of 64, but 'g' is not a hexadecimal digit.
  EXPECT_FALSE(pa::hash_source(std::string(64, 'g')));
}

TEST(PageAssets, HashSourceIsFiftyThreeCharacters) {
  const auto source = pa::hash_source(bundle_hex);
  ASSERT_TRUE(source);
  // A 32-byte digest is 44 Base64 characters; "sha256-" adds 7 and the two quotes 2, which makes
  // 53.
  EXPECT_EQ(source->size(), 53u);
  EXPECT_EQ(*source, "'sha256-JuM7T47hvL4b74xKuypm4sjBsOf+PR5dS0u8PByObAo='");
}

TEST(PageAssets, AcceptEncodingNamesBrotliWithAQualityAboveZero) {
  // Names match whole and in either case, so "BR" counts but "xbr" does not. A quality of zero
  // refuses, also when written 0.000. An explicit br entry outweighs the wildcard, whichever comes
  // first.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"gzip, deflate, br, zstd", true},
      {"BR", true},
      {"gzip;q=1.0, br;q=0.5", true},
      {"br;q=0", false},
      {"br ; q=0.000, gzip", false},
      {"*", true},
      {"*, br;q=0", false},
      {"br;q=0, *", false},
      {"gzip, deflate", false},
      {"", false},
      {"brotli, xbr", false},
  };
  for (const auto& [header, accepted] : cases) EXPECT_EQ(pa::accepts_brotli(header), accepted) << header;
}

TEST(PageAssets, DecodedPageSendsTheStoredBrotliBytesOrThePlainOnes) {
  Fixture f;
  const pa::DecodedPage decoded(f.page);
  const auto stored = decoded.serve("/assets/index-AB.js", true);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->content_encoding, "br");
  // The body is the asset's stored stream byte for byte, not a new compression.
  EXPECT_EQ(stored->body, std::string(f.js.begin(), f.js.end()));
  EXPECT_EQ(stored->content_type, "text/javascript; charset=utf-8");
  EXPECT_TRUE(stored->content_security_policy.empty());

  const auto plain = decoded.serve("/assets/index-AB.js", false);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->content_encoding, "");
  EXPECT_EQ(plain->body, "console.log(1)");

  // The document carries a fresh nonce, so it is always sent plain with its policy.
  const auto document = decoded.serve("/", true);
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(document->content_encoding, "");
  EXPECT_EQ(document->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(document->body.find(pa::nonce_placeholder), std::string::npos);
  EXPECT_NE(document->body.find("<script type=\"module\" src=\"/assets/index-AB.js\">"), std::string::npos);
  EXPECT_NE(document->content_security_policy.find("'sha256-JuM7T47hvL4b74xKuypm4sjBsOf+PR5dS0u8PByObAo='"),
            std::string::npos);

  EXPECT_EQ(decoded.serve("/assets/other.js", true).error(), "No page asset at /assets/other.js");
  auto truncated = f.js;
  truncated.resize(truncated.size() / 2);
  const std::vector<pa::EmbeddedAsset> broken_assets{{"/assets/index-AB.js", truncated}};
  const pa::DecodedPage broken(pa::EmbeddedPage{broken_assets, bundle_hex});
  // Constructing from a broken asset does not throw; the failure is kept until serve. It is
  // reported even to a client that takes Brotli, so damaged bytes are not passed on.
  EXPECT_EQ(broken.serve("/assets/index-AB.js", true).error(), "Could not decompress a page asset: the stream is truncated");
}
