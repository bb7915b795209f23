#include "page_assets.hpp"

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

#include "config.hpp"

namespace quillbox::page_assets {

namespace {

std::string base64(std::span<const unsigned char> bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> decompress(std::span<const unsigned char> brotli) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return fail("Could not decompress a page asset: out of memory");
  std::string out;
  std::array<char, 64 * 1024> chunk{};
  std::size_t available_in = brotli.size();
  const std::uint8_t* next_in = brotli.data();
  while (true) {
    std::size_t available_out = chunk.size();
    auto* next_out = reinterpret_cast<std::uint8_t*>(chunk.data());
    const auto status =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(chunk.data(), chunk.size() - available_out);
    if (status == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return fail("Could not decompress a page asset: trailing bytes after the stream");
      return out;
    }
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      return fail("Could not decompress a page asset: the stream is truncated");
    }
    return fail(std::string("Could not decompress a page asset: ") +
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
}

Result<std::string> new_nonce() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail("Could not create a style nonce: the random source failed");
  }
  return base64(bytes);
}

Result<std::string> hash_source(std::string_view sha256_hex) {
  if (sha256_hex.size() != 64) return fail("Invalid SHA-256 digest of the page bundle");
  std::array<unsigned char, 32> digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = hex_value(sha256_hex[2 * i]);
    const int low = hex_value(sha256_hex[2 * i + 1]);
    if (high < 0 || low < 0) return fail("Invalid SHA-256 digest of the page bundle");
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return "'sha256-" + base64(digest) + "'";
}

std::string policy_for(std::string_view nonce, const std::vector<std::string>& script_hashes) {
  auto directives = config::content_security_policy();
  for (auto& directive : directives) {
    if (directive.name == "style-src") directive.sources.push_back("'nonce-" + std::string(nonce) + "'");
    if (directive.name == "script-src") {
      directive.sources.insert(directive.sources.end(), script_hashes.begin(), script_hashes.end());
    }
  }
  return config::policy_text(directives);
}

std::string content_type_for(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

Result<Response> serve(const EmbeddedPage& page, std::string_view path) {
  if (path == "/" || path.empty()) path = "/index.html";
  const EmbeddedAsset* asset = nullptr;
  for (const auto& candidate : page.assets) {
    if (candidate.path == path) asset = &candidate;
  }
  if (asset == nullptr) return fail("No page asset at " + std::string(path));

  Response response{.content_type = content_type_for(path), .body = QB_TRY(decompress(asset->brotli)),
                    .content_security_policy = {}};
  if (!path.ends_with(".html")) return response;

  const auto nonce = QB_TRY(new_nonce());
  for (auto at = response.body.find(nonce_placeholder); at != std::string::npos;
       at = response.body.find(nonce_placeholder, at + nonce.size())) {
    response.body.replace(at, nonce_placeholder.size(), nonce);
  }
  response.content_security_policy = policy_for(nonce, {QB_TRY(hash_source(page.bundle_sha256_hex))});
  return response;
}

}  // namespace quillbox::page_assets
