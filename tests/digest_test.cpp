/*
 * Checks SHA-256, SipHash and UUID generation against fixed values, an external tool and
 * equivalent ways of feeding the same input. One SHA-256 test writes its message to a temporary
 * file and compares the result with what `sha256sum` prints. The SipHash tests cut one byte stream
 * at different points and expect equal results, which covers bytes carried over between writes.
 */
#include "digest.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <unistd.h>

namespace quillbox {
namespace {

// The length 13 is ten characters of text, the zero byte and two digits; without it the string
// would end at the zero. The literal is split because `\042` would be read as a single octal
// escape.
TEST(Digest, Sha256MatchesKnownVectors) {
  EXPECT_EQ(digest::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The folder identity form: a text, a zero byte and a number.
  EXPECT_EQ(digest::sha256_hex(std::string("unix-inode\0" "42", 13)).size(), 64u);
}

TEST(Digest, Sha256MatchesTheSystemTool) {
  std::string message(100000, '\0');
  // Since 251 is prime, the pattern repeats every 251 bytes and stays out of step with the hash's
  // 64-byte blocks.
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 131 % 251);
  char path[] = "/tmp/quillbox-digest-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, message.data(), message.size()), static_cast<ssize_t>(message.size()));
  close(fd);
  FILE* pipe = popen(("sha256sum " + std::string(path)).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char out[65] = {};
  ASSERT_EQ(fread(out, 1, 64, pipe), 64u);
  pclose(pipe);
  std::remove(path);
  EXPECT_EQ(digest::sha256_hex(message), std::string(out));
}

TEST(Digest, SipHash13WithZeroKeysReproducesTheRevisionOfAnUnavailableRoot) {
  digest::SipHasher13 hasher;
  hasher.write_text("a");
  hasher.write_text("/nowhere");
  hasher.write_text("unavailable");
  EXPECT_EQ(digest::hex64(hasher.finish()), "1112703cc6ba4187");
  // The same stream in one piece, and split at other points, gives the same hash.
  EXPECT_EQ(digest::siphash13("a\xFF/nowhere\xFFunavailable\xFF"), hasher.finish());
  digest::SipHasher13 pieces;
  pieces.write("a\xFF/now");
  pieces.write("here\xFFunava");
  pieces.write_u8('i');
  pieces.write("lable\xFF");
  EXPECT_EQ(pieces.finish(), hasher.finish());
}

TEST(Digest, SipHashIntegersAreLittleEndian) {
  digest::SipHasher13 numbers;
  numbers.write_u64(0x0102030405060708ULL);
  numbers.write_u32(0x0A0B0C0DU);
  EXPECT_EQ(numbers.finish(), digest::siphash13("\x08\x07\x06\x05\x04\x03\x02\x01\x0D\x0C\x0B\x0A"));
  // SipHash mixes the input length into its last block, so nothing and one zero byte differ.
  EXPECT_NE(digest::siphash13(""), digest::siphash13(std::string(1, '\0')));
  EXPECT_EQ(digest::hex64(0xABCULL), "0000000000000abc");
}

TEST(Digest, UuidV4) {
  std::set<std::string> seen;
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  for (int i = 0; i < 50; ++i) {
    auto id = digest::uuid_v4();
    ASSERT_TRUE(id);
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace quillbox
