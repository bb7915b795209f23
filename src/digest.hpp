#pragma once
// Digests and identifiers: SHA-256 (OpenSSL), SipHash-1-3 with zero keys, version-4 UUIDs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"

namespace quillbox::digest {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::string_view bytes);

/// Two lowercase hexadecimal digits per byte.
std::string hex(std::span<const std::uint8_t> bytes);

/// `hex(sha256(bytes))`.
std::string sha256_hex(std::string_view bytes);

using Sha1 = std::array<std::uint8_t, 20>;

/// SHA-1 over a byte stream (what names a Git object), fed in pieces; reusable after `finish`.
class Sha1Stream {
 public:
  Sha1Stream();
  Sha1Stream(const Sha1Stream&) = delete;
  Sha1Stream& operator=(const Sha1Stream&) = delete;
  ~Sha1Stream();
  /// Starts a new stream.
  void reset();
  void update(std::string_view bytes);
  /// The digest of what was fed since `reset`; none when the library failed.
  [[nodiscard]] std::optional<Sha1> finish();

 private:
  void* context_;
  bool good_ = false;
};

/// SipHash-1-3 with both 64-bit keys zero over a byte stream; each `write` continues the stream.
class SipHasher13 {
 public:
  SipHasher13();
  void write(std::string_view bytes);
  void write_u8(std::uint8_t value);
  /// Little-endian, least significant byte first.
  void write_u32(std::uint32_t value);
  void write_u64(std::uint64_t value);
  /// The text's bytes followed by one 0xFF byte.
  void write_text(std::string_view text);
  /// The hash of everything written so far; the hasher can go on being written.
  std::uint64_t finish() const;

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;     // pending bytes, little-endian
  std::size_t tail_size_ = 0;  // 0..7
  std::uint64_t length_ = 0;
};

std::uint64_t siphash13(std::string_view bytes);

/// 16 lowercase hexadecimal digits, zero-padded.
std::string hex64(std::uint64_t value);

/// A random version-4 UUID as 36 lowercase characters ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
[[nodiscard]] Result<std::string> uuid_v4();

}  // namespace quillbox::digest
