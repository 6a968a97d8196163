/*
 * Checks the hash, HMAC and encoding helpers against published vectors, then the incremental
 * hasher against the one-shot function.
 */
#include "platform/aws/crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::aws {
namespace {

TEST(Crypto, KnownDigests) {
  EXPECT_EQ(hex_lower(sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_lower(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_lower(md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  // base64 encodes the 16 raw digest bytes, not their hex form: five groups of three and one byte
  // left over, hence the two padding signs.
  EXPECT_EQ(base64(md5("")), "1B2M2Y8AsgTpgAmY7PhCfg==");
}

TEST(Crypto, HmacRfc4231Case2) {
  const std::string key = "Jefe";
  const auto mac = hmac_sha256(
      {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()}, "what do ya want for nothing?");
  EXPECT_EQ(hex_lower(mac), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// Covers each remainder modulo 3: one byte left over gives two padding signs, two bytes give one,
// and a full group gives none.
TEST(Crypto, Base64Padding) {
  const struct { std::string in, out; } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64({reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size()}), c.out)
        << c.in;
  }
}

TEST(Crypto, IncrementalHashMatchesOneShotAndRestarts) {
  Sha256Hasher h;
  h.update("a");
  // An empty update in the middle must not change the digest.
  h.update("");
  h.update("bc");
  EXPECT_EQ(h.finish(), sha256("abc"));
  // finish() must leave the hasher ready for a new message. If state from the first one remained,
  // this digest would differ from that of "abc" alone.
  h.update("abc");
  EXPECT_EQ(h.finish(), sha256("abc"));
}

TEST(Crypto, WipeClearsString) {
  std::string s = "a secret that is longer than the small buffer";
  wipe(s);
  EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace qv::aws
