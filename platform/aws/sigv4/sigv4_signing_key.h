// The SigV4 signing key of one day, region and service, and a cache of them.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/crypto/crypto.h"

namespace qv::aws {

using SigningKey = SecretArray<32>;

// HMAC chain "AWS4"+secret -> date (YYYYMMDD) -> region -> service -> "aws4_request".
SigningKey derive_signing_key(std::string_view secret_access_key, std::string_view date, std::string_view region,
                              std::string_view service);
// The same, hashing on the caller's hasher.
SigningKey derive_signing_key(Sha256Hasher& hasher, std::string_view secret_access_key, std::string_view date,
                              std::string_view region, std::string_view service);

// Keeps the few most recent daily keys so that a client signing many requests
// derives each key once a day. Safe to share between threads. Holds no secret
// key itself, only derived keys and a digest of the secret to tell keys apart.
class SigningKeyCache {
 public:
  explicit SigningKeyCache(std::size_t capacity = 4);
  SigningKeyCache(const SigningKeyCache&) = delete;
  SigningKeyCache& operator=(const SigningKeyCache&) = delete;

  SigningKey get(std::string_view access_key_id, std::string_view secret_access_key, std::string_view date,
                 std::string_view region, std::string_view service);
  SigningKey get(Sha256Hasher& hasher, std::string_view access_key_id, std::string_view secret_access_key,
                 std::string_view date, std::string_view region, std::string_view service);

  // Number of derivations done so far (for tests of the cache itself).
  std::size_t derivations() const;

  // A hasher for one signature, given back when this goes: OpenSSL's contexts are set up once
  // and its MAC stays keyed with the last daily key, so the next signature with it keys nothing.
  class LentHasher {
   public:
    LentHasher(LentHasher&& other) noexcept
        : cache_(std::exchange(other.cache_, nullptr)), hasher_(std::move(other.hasher_)) {}
    LentHasher& operator=(LentHasher&&) = delete;
    ~LentHasher();
    Sha256Hasher& operator*() const noexcept { return *hasher_; }

   private:
    friend class SigningKeyCache;
    LentHasher(SigningKeyCache* cache, std::unique_ptr<Sha256Hasher> hasher)
        : cache_(cache), hasher_(std::move(hasher)) {}
    SigningKeyCache* cache_;
    std::unique_ptr<Sha256Hasher> hasher_;
  };
  LentHasher lend_hasher();

 private:
  struct Entry {
    std::string access_key_id, date, region, service;
    SecretArray<32> secret_digest;
    SigningKey key;
    std::size_t last_use = 0;
  };
  mutable std::mutex mu_;
  std::size_t capacity_;
  std::size_t clock_ = 0;
  std::size_t derivations_ = 0;
  std::vector<Entry> entries_;
  // As many as signed at once, up to a bound; each holds a daily key inside OpenSSL's MAC.
  static constexpr std::size_t kSpareHashers = 8;
  std::vector<std::unique_ptr<Sha256Hasher>> spare_hashers_;
};

}  // namespace qv::aws
