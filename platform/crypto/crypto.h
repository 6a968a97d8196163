// Hashes, HMAC and encodings over OpenSSL 3: request signing, checksums, PKCE and the names of
// files kept by a hash. The names stay in namespace aws, where their callers know them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/secure/wipe.h"

struct evp_md_ctx_st;
struct evp_mac_ctx_st;

namespace qv::aws {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Md5Digest = std::array<std::uint8_t, 16>;
using Sha1Digest = std::array<std::uint8_t, 20>;

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::string_view data);
Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::string_view data);
Md5Digest md5(std::span<const std::uint8_t> data);
Md5Digest md5(std::string_view data);
// Only where a peer names a file by it (the SSO token cache); never for integrity.
Sha1Digest sha1(std::string_view data);

std::string hex_lower(std::span<const std::uint8_t> bytes);
// Lower-case hex of a SHA-256 digest into a caller buffer, without allocating.
void hex_lower(const Sha256Digest& digest, std::span<char, 64> out);
std::string base64(std::span<const std::uint8_t> bytes);
// The URL-safe alphabet of RFC 4648 section 5, without padding.
std::string base64url_nopad(std::span<const std::uint8_t> bytes);

// Incremental SHA-256 for payloads that arrive in chunks. One hasher can also
// serve many short digests and HMACs in a row, which saves OpenSSL setting up
// a context for each (request signing does several per request).
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data);
  // Ends the hash; the hasher starts over afterwards.
  Sha256Digest finish();

  // These drop any input given to update() before, and leave the hasher empty.
  Sha256Digest digest(std::span<const std::uint8_t> data);
  Sha256Digest digest(std::string_view data);
  Sha256Digest hmac(std::span<const std::uint8_t> key, std::string_view data);

 private:
  void start();

  evp_md_ctx_st* ctx_;
  evp_mac_ctx_st* mac_ = nullptr;  // made at the first hmac(), re-keyed when the key changes
  // The key mac_ holds, to tell a repeated key (a signer's daily key) from a new one: OpenSSL
  // copies a key and sets up its pads at every keying, which costs more than the MAC here.
  std::array<std::uint8_t, 64> mac_key_{};
  std::size_t mac_key_size_ = kNoMacKey;
  static constexpr std::size_t kNoMacKey = SIZE_MAX;
  bool started_ = false;
};

// Incremental MD5, for the ETag of a single-part object.
class Md5Hasher {
 public:
  Md5Hasher();
  ~Md5Hasher();
  Md5Hasher(const Md5Hasher&) = delete;
  Md5Hasher& operator=(const Md5Hasher&) = delete;

  void update(std::span<const std::uint8_t> data);
  Md5Digest finish();

 private:
  evp_md_ctx_st* ctx_;
};

// Callers that name the wipe aws::wipe; base/secure holds the one wipe.
using secure::wipe;

// Fixed-size secret bytes wiped when destroyed.
template <std::size_t N>
struct SecretArray {
  std::array<std::uint8_t, N> bytes{};
  SecretArray() = default;
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  ~SecretArray() { secure::wipe(std::span<std::uint8_t>(bytes)); }
};

}  // namespace qv::aws
