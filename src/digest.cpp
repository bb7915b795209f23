/*
 * Wraps OpenSSL for SHA-256, SHA-1 and random bytes, and computes SipHash-1-3 itself. `Sha1Stream`
 * carries a success flag from `reset` through `update` to `finish`, so callers test only the final
 * result. `SipHasher13` gathers bytes into 64-bit words and mixes each full word into its four
 * state words. The hexadecimal and UUID texts all come from `hex`.
 */
#include "digest.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace quillbox::digest {

Sha256 sha256(std::string_view bytes) {
  Sha256 out{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr);
  return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) { return hex(sha256(bytes)); }

Sha1Stream::Sha1Stream() : context_(EVP_MD_CTX_new()) { reset(); }

Sha1Stream::~Sha1Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha1Stream::reset() {
  // Fetched once: a look-up per object would cost more than hashing a small one.
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  auto* context = static_cast<EVP_MD_CTX*>(context_);
  // Clears an earlier failure too, since the flag is set afresh from this start alone.
  good_ = context != nullptr && sha1 != nullptr && EVP_DigestInit_ex2(context, sha1, nullptr) == 1;
}

void Sha1Stream::update(std::string_view bytes) {
  // A failure sticks: later pieces are skipped and `finish` returns none.
  if (good_ && !bytes.empty()) good_ = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size()) == 1;
}

std::optional<Sha1> Sha1Stream::finish() {
  Sha1 out{};
  unsigned int length = 0;
  if (!good_ || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), out.data(), &length) != 1 || length != out.size()) {
    good_ = false;
    return std::nullopt;
  }
  // The context is finalized, so further updates are ignored until `reset` starts a new stream.
  good_ = false;
  return out;
}

namespace {

// `b` must lie between 1 and 63; at 0 the right shift would be by 64, which is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

// Keys k0 = k1 = 0, so the initial state is the bare constants.
SipHasher13::SipHasher13()
    : v0_(0x736f6d6570736575ULL), v1_(0x646f72616e646f6dULL), v2_(0x6c7967656e657261ULL), v3_(0x7465646279746573ULL) {}

void SipHasher13::write_u8(std::uint8_t value) {
  // The first byte lands lowest: 0x01 then 0x02 gives 0x0201. Flushing at eight bytes keeps the
  // shift below 64.
  tail_ |= static_cast<std::uint64_t>(value) << (8 * tail_size_);
  ++tail_size_;
  ++length_;
  if (tail_size_ == 8) {
    v3_ ^= tail_;
    round(v0_, v1_, v2_, v3_);
    v0_ ^= tail_;
    tail_ = 0;
    tail_size_ = 0;
  }
}

void SipHasher13::write(std::string_view bytes) {
  for (char c : bytes) write_u8(static_cast<std::uint8_t>(c));
}

void SipHasher13::write_u32(std::uint32_t value) {
  // Shifting rather than copying memory makes the hash independent of the machine's byte order.
  for (int i = 0; i < 4; ++i) write_u8(static_cast<std::uint8_t>(value >> (8 * i)));
}

void SipHasher13::write_u64(std::uint64_t value) {
  for (int i = 0; i < 8; ++i) write_u8(static_cast<std::uint8_t>(value >> (8 * i)));
}

void SipHasher13::write_text(std::string_view text) {
  write(text);
  // The end mark keeps neighbouring texts apart: "ab", "c" and "a", "bc" feed different bytes.
  write_u8(0xFF);
}

std::uint64_t SipHasher13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // At most seven bytes are pending, so the top byte is free for the length modulo 256; 258 bytes
  // store 2 there. Working on copies leaves the hasher unchanged.
  std::uint64_t b = ((length_ & 0xFF) << 56) | tail_;
  v3 ^= b;
  round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xFF;
  round(v0, v1, v2, v3);
  round(v0, v1, v2, v3);
  round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::string_view bytes) {
  SipHasher13 hasher;
  hasher.write(bytes);
  return hasher.finish();
}

std::string hex64(std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes{};
  // Most significant byte first, so the text reads as the number: 1 becomes fifteen zeros and a 1.
  for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (7 - i)));
  return hex(bytes);
}

Result<std::string> uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) return fail("Could not generate random bytes");
  // Forces the version digit to 4 and, on the next line, the variant bits to 10: 0xF3 becomes 0x43
  // here and 0xB3 there.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string h = hex(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace quillbox::digest
