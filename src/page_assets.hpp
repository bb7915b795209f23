#pragma once
// Serving the embedded page from memory: the HTML document and the script bundle are stored
// Brotli-compressed in the program, decompressed on request (or once, for a server that can send
// the stored bytes to clients that accept Brotli), and every HTML response gets a fresh
// style nonce and the content security policy that names that nonce and the bundle's hash.
// The program and the browser-test host serve the same assets through this one module.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace quillbox::page_assets {

/// One embedded file: its request path and its Brotli-compressed bytes.
struct EmbeddedAsset {
  std::string_view path;
  std::span<const unsigned char> brotli;
};

/// The embedded page as the build generated it.
struct EmbeddedPage {
  std::span<const EmbeddedAsset> assets;
  /// Lowercase hexadecimal SHA-256 of the decompressed script bundle.
  std::string_view bundle_sha256_hex;
};

/// What the document's style element carries until a response fills in the nonce.
inline constexpr std::string_view nonce_placeholder = "__QUILLBOX_STYLE_NONCE__";

/// One answer of the asset service.
struct Response {
  std::string content_type;
  std::string body;
  /// The policy header; only HTML documents carry one.
  std::string content_security_policy;
  /// "br" when `body` holds the stored Brotli bytes as they are; empty for plain bytes.
  std::string content_encoding;
};

[[nodiscard]] Result<std::string> decompress(std::span<const unsigned char> brotli);

/// Brotli bytes of `text`, for pages put together at run time (the tests, the window benchmark).
[[nodiscard]] std::vector<unsigned char> compress(std::string_view text);

/// 16 random bytes in standard Base64.
[[nodiscard]] Result<std::string> new_nonce();

/// "'sha256-<Base64 of the digest>'" from the hexadecimal digest.
[[nodiscard]] Result<std::string> hash_source(std::string_view sha256_hex);

/// The fixed policy with the nonce added to style-src and the script hashes to script-src.
[[nodiscard]] std::string policy_for(std::string_view nonce, const std::vector<std::string>& script_hashes);

/// The content type for a request path, by its extension.
[[nodiscard]] std::string content_type_for(std::string_view path);

/// Serves `path` ("/" is the document). Fails with "No page asset at {path}" for anything else the
/// page does not have, or with the step that failed.
[[nodiscard]] Result<Response> serve(const EmbeddedPage& page, std::string_view path);

/// Whether an Accept-Encoding value accepts "br" (named, or through "*", with a q above 0).
[[nodiscard]] bool accepts_brotli(std::string_view accept_encoding);

/// The page with every asset decompressed once, for an HTTP server: a client that accepts Brotli
/// gets the stored bytes as they are, so no response is compressed or decompressed on request.
class DecodedPage {
 public:
  explicit DecodedPage(const EmbeddedPage& page);

  /// As `serve`; with `brotli`, an asset other than the document is answered with its stored
  /// bytes and content_encoding "br". The document is always plain: its nonce is new each time.
  [[nodiscard]] Result<Response> serve(std::string_view path, bool brotli) const;

 private:
  EmbeddedPage page_;
  /// Each asset's decompressed bytes, or why it could not be decompressed; in the order of the assets.
  std::vector<Result<std::string>> plain_;
};

}  // namespace quillbox::page_assets
