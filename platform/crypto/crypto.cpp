/*
 * Wraps OpenSSL's digests, HMAC and base64, and adds hex and URL-safe text forms. The algorithm
 * objects are fetched once per process and shared by the one-shot functions and the hashers, while
 * each hasher owns its contexts. A failed fetch, digest or HMAC aborts the process, so callers get
 * no error to handle. Sha256Hasher can be used again after finish(); its HMAC side has a separate
 * context and remembers the last short key to avoid setting it up again.
 */
#include "platform/crypto/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qv::aws {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// OpenSSL fails these only when the library itself is broken or out of memory;
// there is no sensible way to sign without them.
[[noreturn]] void crypto_failure() { std::abort(); }

using FetchedMd = std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)>;

// EVP_sha256() and friends make OpenSSL 3 look the algorithm up on every use
// (provider search under a lock); an explicitly fetched one skips that.
FetchedMd fetch_md(const char* name) {
  FetchedMd md(EVP_MD_fetch(nullptr, name, nullptr), &EVP_MD_free);
  if (!md) crypto_failure();
  return md;
}

const EVP_MD* sha256_md() {
  // Fetched at first use; C++ makes the initialization of a local static thread-safe, so
  // concurrent first callers get the same object.
  static const FetchedMd md = fetch_md("SHA256");
  return md.get();
}

using FetchedMac = std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)>;

EVP_MAC* hmac_mac() {
  static const FetchedMac mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), &EVP_MAC_free);
  if (!mac) crypto_failure();
  return mac.get();
}

const EVP_MD* md5_md() {
  static const FetchedMd md = fetch_md("MD5");
  return md.get();
}

const EVP_MD* sha1_md() {
  static const FetchedMd md = fetch_md("SHA1");
  return md.get();
}

template <std::size_t N>
std::array<std::uint8_t, N> one_shot_digest(const EVP_MD* md, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  // The length check ties N to the algorithm: a digest of another size than the array aborts
  // instead of returning partly filled bytes.
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != N) {
    crypto_failure();
  }
  return out;
}

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> data) { return one_shot_digest<32>(sha256_md(), data); }
Sha256Digest sha256(std::string_view data) { return sha256(as_bytes(data)); }
Md5Digest md5(std::span<const std::uint8_t> data) { return one_shot_digest<16>(md5_md(), data); }
Md5Digest md5(std::string_view data) { return md5(as_bytes(data)); }
Sha1Digest sha1(std::string_view data) { return one_shot_digest<20>(sha1_md(), as_bytes(data)); }

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::string_view data) {
  // A fresh hasher means a new MAC context and key setup at each call; for many MACs under one
  // key, keep a Sha256Hasher and call its hmac().
  Sha256Hasher hasher;
  return hasher.hmac(key, data);
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0xF]);
  }
  return out;
}

void hex_lower(const Sha256Digest& digest, std::span<char, 64> out) {
  // Both digits of every byte value, two bytes at a time.
  static constexpr std::array<char, 512> kPairs = [] {
    std::array<char, 512> t{};
    for (std::size_t b = 0; b < 256; ++b) {
      t[2 * b] = kHexDigits[b >> 4];
      t[2 * b + 1] = kHexDigits[b & 0xF];
    }
    return t;
  }();
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // Byte 0x1f is entry 31, so its pair "1f" sits at offset 62 of the table.
    std::memcpy(out.data() + 2 * i, kPairs.data() + 2 * digest[i], 2);
  }
}

std::string base64(std::span<const std::uint8_t> bytes) {
  // Every started group of three bytes takes four characters: 1 or 3 bytes give 4, and 4 bytes
  // give 8. EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string base64url_nopad(std::span<const std::uint8_t> bytes) {
  std::string out = base64(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return out;
}

Sha256Hasher::Sha256Hasher() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) crypto_failure();
}

Sha256Hasher::~Sha256Hasher() {
  // The remembered key is a second copy beside the one in the MAC context, so it needs its own
  // wipe.
  secure::wipe(mac_key_);
  EVP_MAC_CTX_free(mac_);  // cleanses the key it holds
  EVP_MD_CTX_free(ctx_);
}

void Sha256Hasher::start() {
  // Initializing again discards whatever the context had hashed so far, which is what lets one
  // context serve many digests.
  if (EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr) != 1) crypto_failure();
  started_ = true;
}

void Sha256Hasher::update(std::span<const std::uint8_t> data) {
  // Started lazily, so a hasher that has just finished needs no reset before its next input.
  if (!started_) start();
  if (!data.empty() && EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) {
    crypto_failure();
  }
}

void Sha256Hasher::update(std::string_view data) { update(as_bytes(data)); }

Sha256Digest Sha256Hasher::finish() {
  // Without any update() this still starts the context, and the result is the SHA-256 of empty
  // input.
  if (!started_) start();
  Sha256Digest out{};
  unsigned int len = 0;
  started_ = false;
  if (EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != out.size()) crypto_failure();
  return out;
}

Md5Hasher::Md5Hasher() : ctx_(EVP_MD_CTX_new()) {
  // The context is initialized only here, so unlike Sha256Hasher one object yields one digest and
  // takes no input after finish().
  if (ctx_ == nullptr || EVP_DigestInit_ex2(ctx_, md5_md(), nullptr) != 1) crypto_failure();
}

Md5Hasher::~Md5Hasher() { EVP_MD_CTX_free(ctx_); }

void Md5Hasher::update(std::span<const std::uint8_t> data) {
  if (!data.empty() && EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) crypto_failure();
}

Md5Digest Md5Hasher::finish() {
  Md5Digest out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != out.size()) crypto_failure();
  return out;
}

Sha256Digest Sha256Hasher::digest(std::span<const std::uint8_t> data) {
  // Called regardless of started_, so input left from earlier update() calls cannot leak into this
  // digest.
  start();
  update(data);
  return finish();
}

Sha256Digest Sha256Hasher::digest(std::string_view data) { return digest(as_bytes(data)); }

// OpenSSL's HMAC, its MAC context kept and re-keyed: setting one up per call costs more than
// the hashing here.
Sha256Digest Sha256Hasher::hmac(std::span<const std::uint8_t> key, std::string_view data) {
  if (mac_ == nullptr) {
    mac_ = EVP_MAC_CTX_new(hmac_mac());
    char digest_name[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                                 OSSL_PARAM_construct_end()};
    // The digest is named once: naming it again at every key would look it up again.
    if (mac_ == nullptr || EVP_MAC_CTX_set_params(mac_, params) != 1) crypto_failure();
  }
  // EVP_MAC_init takes a null key to mean "keep the current one", so an empty key must be passed
  // as a real pointer with length 0.
  static constexpr std::uint8_t kNoKey = 0;
  // kNoMacKey equals no real key length, so the first call always sets a key. Matching the size
  // first also keeps the comparison inside the 64-byte array, and CRYPTO_memcmp takes the same
  // time wherever the bytes differ.
  const bool same_key =
      key.size() == mac_key_size_ && (key.empty() || CRYPTO_memcmp(key.data(), mac_key_.data(), key.size()) == 0);
  bool keyed = false;
  if (same_key) {
    keyed = EVP_MAC_init(mac_, nullptr, 0, nullptr) == 1;  // starts over with the key it holds
  } else {
    // Forgotten first: a failed keying leaves no key to reuse.
    mac_key_size_ = kNoMacKey;
    keyed = EVP_MAC_init(mac_, key.empty() ? &kNoKey : key.data(), key.size(), nullptr) == 1;
    // Keys over 64 bytes are used but not remembered, so they are set up afresh at every call. A
    // shorter key may leave old bytes behind it in the array; mac_key_size_ keeps them out of the
    // comparison.
    if (keyed && key.size() <= mac_key_.size()) {
      std::copy(key.begin(), key.end(), mac_key_.begin());
      mac_key_size_ = key.size();
    }
  }
  Sha256Digest out{};
  std::size_t len = 0;
  if (!keyed || EVP_MAC_update(mac_, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      EVP_MAC_final(mac_, out.data(), &len, out.size()) != 1 || len != out.size()) {
    crypto_failure();
  }
  return out;
}

}  // namespace qv::aws
