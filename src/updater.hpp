#pragma once
// The self-updater: asks the update endpoint for the release manifest, downloads the package for this
// platform, checks its minisign signature against the key built into the program and replaces the
// installed program atomically.
//
// Manifest (JSON, published by whoever releases; see README.md):
//   {"version": "0.5.0", "notes": "text or null", "pub_date": "2025-06-01T09:05:07Z or null",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "Base64 of the .minisig file"}}}
//
// Signatures: minisign's prehashed form only (Ed25519 over the BLAKE2b-512 digest of the package), made with
// the built-in key (same key id), with a valid global signature over the trusted comment. The legacy form
// that signs the whole file is refused.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "http.hpp"
#include "models.hpp"
#include "result.hpp"

namespace quillbox::updater {

/// A minisign public key.
struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

/// Reads the Base64 text of a minisign public-key file (comment line and key line).
[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view base64_file);

/// BLAKE2b-512 digest of a package, as the prehashed signature covers it.
using Digest = std::array<std::uint8_t, 64>;
[[nodiscard]] Digest digest(std::string_view bytes);

/// Checks a signature (the Base64 text of a .minisig file) for a package with `digest`.
[[nodiscard]] Result<void> verify_signature(const PublicKey& key, std::string_view signature_base64,
                                            const Digest& digest);

/// Semantic-version precedence: negative, zero or positive as `a` is older, equal or newer than `b`.
[[nodiscard]] int compare_versions(const config::SemanticVersion& a, const config::SemanticVersion& b);
/// "1.2.3-rc.1+build".
[[nodiscard]] std::string version_text(const config::SemanticVersion& version);

/// An RFC 3339 date and time ("2025-06-01T21:30:00.25+02:00"); none when it is not one.
[[nodiscard]] std::optional<models::OffsetDateTime> parse_rfc3339(std::string_view text);

/// The manifest's name for the platform this program was built for ("linux-x86_64").
[[nodiscard]] std::string platform_target();

struct Settings {
  std::vector<std::string> endpoints;
  std::string pubkey;           ///< Base64 of the public-key file
  std::string current_version;  ///< the running program's version
  std::string target = platform_target();
  std::filesystem::path install_path;  ///< the program file to replace
  /// Sent with every request, after the updater's own; an Authorization header only to the host it was
  /// meant for (the endpoint for the manifest, the package's address for the download).
  std::vector<http::Header> headers;
  std::optional<std::filesystem::path> ca_file;  ///< test seam: the only trusted authority
  std::chrono::milliseconds check_timeout{30'000};
  std::chrono::milliseconds download_timeout{15 * 60'000};
  std::uint64_t max_package_bytes = 512ull << 20;
};

/// An offered update.
struct Update {
  std::string current_version;
  std::string version;
  std::optional<std::string> body;
  std::optional<models::OffsetDateTime> date;
  std::string download_url;
  std::string signature;
};

/// Receives the length of each piece of the package and the announced total (Content-Length), if any.
using PieceCallback = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  /// Fails when a header cannot be sent, the key or version is unusable, or no HTTP client can be set up.
  [[nodiscard]] static Result<Updater> create(Settings settings);

  /// The offered update, or none when the manifest's version is not newer than the running one.
  [[nodiscard]] Result<std::optional<Update>> check() const;

  /// Downloads the package beside the installed program, reporting each piece and then the end of the
  /// download; then checks the signature and renames the package over the program. A failure at any
  /// step leaves the installed program as it was.
  [[nodiscard]] Result<void> download_and_install(const Update& update, const PieceCallback& on_piece,
                                                  const std::function<void()>& on_finished) const;

  [[nodiscard]] const Settings& settings() const { return settings_; }

 private:
  Updater(Settings settings, PublicKey key, config::SemanticVersion current, std::shared_ptr<http::Client> check_client,
          std::shared_ptr<http::Client> download_client);
  [[nodiscard]] http::Request request_for(const std::string& url, const std::string& credential_origin) const;
  Settings settings_;
  PublicKey key_;
  config::SemanticVersion current_;
  std::shared_ptr<http::Client> check_client_;
  std::shared_ptr<http::Client> download_client_;
};

}  // namespace quillbox::updater
