/*
 * Checks the SHA-256, MD5, HMAC-SHA-256, base64 and hex helpers against fixed expected values,
 * then holds the reusable Sha256Hasher to the one-shot functions. The hasher is the only object
 * with state: update() gathers input, finish() returns the digest and leaves it ready for a new
 * message, while digest() and hmac() drop whatever was gathered. The tests reuse one hasher across
 * such calls to show that nothing leaks from one result into the next.
 */
#include "platform/crypto/crypto.h"

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>

namespace qv::aws {
namespace {

TEST(Crypto, KnownDigests) {
  EXPECT_EQ(hex_lower(sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_lower(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_lower(md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(base64(md5("")), "1B2M2Y8AsgTpgAmY7PhCfg==");
}

TEST(Crypto, HmacRfc4231Case2) {
  const std::string key = "Jefe";
  const auto mac = hmac_sha256(
      {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()}, "what do ya want for nothing?");
  EXPECT_EQ(hex_lower(mac), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// Keys below, at and above the 64-byte block, which longer keys are hashed down to.
TEST(Crypto, HmacKeysOfEverySize) {
  const struct {
    std::string key, data, mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(64, 'k'), "exactly one block of key",
       "baa93ea4ccc7062ed6870c5e7937dbd35ad7791df4e29df9addeb429ff491acf"},
      {std::string(65, 'k'), "one byte over a block of key",
       "2dd13a0fe8e570abfcfa837848a2b250ff48482c250fec44b93f291508dfddbb"},
      {"", "no key", "361d4a2a0ab0e4000a7b58984bff4b5c2f863bd6af493de112b2510370a360a8"},
  };
  // One hasher for all, with input left over before each: every MAC starts afresh.
  Sha256Hasher shared;
  for (const auto& c : cases) {
    const std::span<const std::uint8_t> key(reinterpret_cast<const std::uint8_t*>(c.key.data()),
                                            c.key.size());
    EXPECT_EQ(hex_lower(hmac_sha256(key, c.data)), c.mac) << c.data;
    // Leaves unfinished input behind, which the hmac() call on the next line must not mix into its
    // result.
    shared.update("left over");
    EXPECT_EQ(hex_lower(shared.hmac(key, c.data)), c.mac) << c.data;
    EXPECT_EQ(shared.digest(c.data), sha256(c.data)) << c.data;
    // The same key again, after a digest: the MAC starts over with the key it holds.
    EXPECT_EQ(hex_lower(shared.hmac(key, c.data)), c.mac) << c.data;
  }
}

TEST(Crypto, Base64Padding) {
  // One byte left over from a group of three gives two "=", two give one, and none gives no
  // padding.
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
  h.update("");
  h.update("bc");
  EXPECT_EQ(h.finish(), sha256("abc"));
  // No reset comes between: finish() alone must have restarted the hasher.
  h.update("abc");
  EXPECT_EQ(h.finish(), sha256("abc"));
  h.update("ignored");
  EXPECT_EQ(h.digest("abc"), sha256("abc"));
  h.update("abc");
  EXPECT_EQ(h.finish(), sha256("abc"));
  // This form writes into the caller's array: 32 bytes give 64 digits with no terminator, so the
  // string is built with an explicit size.
  std::array<char, 64> hex;
  hex_lower(sha256(""), hex);
  EXPECT_EQ(std::string(hex.data(), hex.size()), hex_lower(sha256("")));
}

TEST(Crypto, WipeClearsString) {
  // Too long to be stored inside the string object, so the wipe works on a heap buffer.
  std::string s = "a secret that is longer than the small buffer";
  wipe(s);
  EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace qv::aws
