/*
 * Turns an embedded page, whose assets are kept as brotli streams, into HTTP answers. A request
 * path is matched to an asset, the asset is decompressed, and a document also gets a fresh nonce
 * written into its text and a policy carrying the same nonce and the bundle's hash. The free
 * `serve` decompresses on each call, while `DecodedPage` does so once at construction and can hand
 * out a stored stream unchanged. `accepts_brotli` reads from the request header whether a client
 * takes that form.
 */
#include "page_assets.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>

#include "config.hpp"
#include "text.hpp"

namespace quillbox::page_assets {

namespace {

std::string base64(std::span<const unsigned char> bytes) {
  // Base64 gives 4 characters for every 3 bytes begun: 16 bytes make 24 characters, 32 make 44.
  // `EVP_EncodeBlock` also writes a terminating zero, which lands on the string's own terminator,
  // and leaves it out of the count it returns.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

}  // namespace

// An empty vector means failure: even empty text compresses to a stream of at least one byte.
std::vector<unsigned char> compress(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Goes in as the room in `out` and comes back as the bytes written, hence the `resize` below.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data())) {
    return {};
  }
  out.resize(size);
  return out;
}

// Decompresses one complete stream through a fixed 64 KiB chunk, since the plain size is not known
// beforehand. A stream that ends early, is malformed or has bytes after its end is refused, so a
// caller never gets partial text.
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
    // Taken before the status is looked at, because the last call can both produce bytes and
    // report success. `available_out` is what the decoder left unused of the chunk.
    out.append(chunk.data(), chunk.size() - available_out);
    if (status == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return fail("Could not decompress a page asset: trailing bytes after the stream");
      return out;
    }
    // The chunk is full: the next turn offers it again empty, while `next_in` and `available_in`
    // keep their place in the input.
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

// A policy names a script hash by the base64 of the raw digest, so the 64 hex digits are first
// turned back into 32 bytes; the pair "a3" gives 10 * 16 + 3 = 163.
Result<std::string> hash_source(std::string_view sha256_hex) {
  if (sha256_hex.size() != 64) return fail("Invalid SHA-256 digest of the page bundle");
  std::array<unsigned char, 32> digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = text::hex_value(sha256_hex[2 * i]);
    const int low = text::hex_value(sha256_hex[2 * i + 1]);
    if (high < 0 || low < 0) return fail("Invalid SHA-256 digest of the page bundle");
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return "'sha256-" + base64(digest) + "'";
}

// The entries of `script_hashes` must already carry their quotes, as `hash_source` returns them;
// the nonce comes bare and is quoted here. A directive missing from the configured policy is not
// added.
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

namespace {

/// The index of the asset at `path` ("/" is the document), or the failure that names it.
Result<std::size_t> find_asset(const EmbeddedPage& page, std::string_view& path) {
  // `path` is the caller's own view, so after this the caller sees "/index.html" too, and its
  // ".html" tests and content type come out right for "/".
  if (path == "/" || path.empty()) path = "/index.html";
  for (std::size_t i = 0; i < page.assets.size(); ++i) {
    if (page.assets[i].path == path) return i;
  }
  return fail("No page asset at " + std::string(path));
}

/// The answer for the plain bytes of `path`; a document gets its nonce and policy.
Result<Response> plain_response(const EmbeddedPage& page, std::string_view path, std::string body) {
  Response response{.content_type = content_type_for(path), .body = std::move(body), .content_security_policy = {},
                    .content_encoding = {}};
  if (!path.ends_with(".html")) return response;

  const auto nonce = QB_TRY(new_nonce());
  // The search goes on after the nonce just written, so inserted text is not searched again. Every
  // placeholder gets the same nonce, the one the policy below names.
  for (auto at = response.body.find(nonce_placeholder); at != std::string::npos;
       at = response.body.find(nonce_placeholder, at + nonce.size())) {
    response.body.replace(at, nonce_placeholder.size(), nonce);
  }
  response.content_security_policy = policy_for(nonce, {QB_TRY(hash_source(page.bundle_sha256_hex))});
  return response;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // `std::tolower` is undefined for negative values, which a plain `char` above 127 may
           // be, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

/// The q of one Accept-Encoding element's parameters; a missing or unreadable q counts as 1.
bool quality_is_zero(std::string_view parameters) {
  while (!parameters.empty()) {
    const auto semicolon = parameters.find(';');
    const std::string_view parameter = trim_ows(parameters.substr(0, semicolon));
    parameters = semicolon == std::string_view::npos ? std::string_view() : parameters.substr(semicolon + 1);
    const auto equals = parameter.find('=');
    // Parameters other than q are passed over; the first q found decides.
    if (equals == std::string_view::npos || !equal_ignoring_case(trim_ows(parameter.substr(0, equals)), "q")) continue;
    const std::string_view value = trim_ows(parameter.substr(equals + 1));
    // "0", "0.", "0.0" up to "0.000": only zeros after the leading 0.
    return !value.empty() && value.front() == '0' &&
           value.find_first_not_of("0.", 1) == std::string_view::npos &&
           std::count(value.begin(), value.end(), '.') <= 1;
  }
  return false;
}

}  // namespace

Result<Response> serve(const EmbeddedPage& page, std::string_view path) {
  const std::size_t index = QB_TRY(find_asset(page, path));
  return plain_response(page, path, QB_TRY(decompress(page.assets[index].brotli)));
}

// An element naming "br" outranks "*" wherever it stands: "br;q=0, *" gives false, "gzip, *" gives
// true. With neither, or an empty header, the answer is false. If a coding is repeated, its last
// element counts.
bool accepts_brotli(std::string_view accept_encoding) {
  std::optional<bool> named;
  bool wildcard = false;
  while (!accept_encoding.empty()) {
    const auto comma = accept_encoding.find(',');
    const std::string_view element = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    const auto semicolon = element.find(';');
    const std::string_view coding = trim_ows(element.substr(0, semicolon));
    const bool refused = semicolon != std::string_view::npos && quality_is_zero(element.substr(semicolon + 1));
    if (equal_ignoring_case(coding, "br")) named = !refused;
    if (coding == "*") wildcard = !refused;
  }
  return named.value_or(wildcard);
}

DecodedPage::DecodedPage(const EmbeddedPage& page) : page_(page) {
  plain_.reserve(page.assets.size());
  // Keeps the order of `page.assets`, so one index serves both lists. A failed asset is stored as
  // its error and refused only when asked for; the others still work.
  for (const auto& asset : page.assets) plain_.push_back(decompress(asset.brotli));
}

Result<Response> DecodedPage::serve(std::string_view path, bool brotli) const {
  const std::size_t index = QB_TRY(find_asset(page_, path));
  const Result<std::string>& plain = plain_[index];
  if (!plain) return fail(plain.error());
  // A document goes out plain even to a client that takes brotli, because its nonce changes with
  // each answer and the stored stream holds the placeholder.
  if (!brotli || path.ends_with(".html")) return plain_response(page_, path, *plain);
  const auto stored = page_.assets[index].brotli;
  return Response{.content_type = content_type_for(path),
                  .body = std::string(reinterpret_cast<const char*>(stored.data()), stored.size()),
                  .content_security_policy = {},
                  .content_encoding = "br"};
}

}  // namespace quillbox::page_assets
