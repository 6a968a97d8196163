/*
 * Derives a day's SigV4 signing key through a chain of four HMACs and keeps recent results so that
 * repeated requests skip the chain. A cache lookup hashes the secret first, searches under the
 * mutex, and on a miss derives unlocked, then locks again to store the key. The same mutex guards
 * the spare hashers that lend_hasher hands out and the LentHasher destructor gives back, so the
 * cache must outlive what it lends.
 */
#include "platform/aws/sigv4/sigv4_signing_key.h"

#include <openssl/crypto.h>
#include <algorithm>

#include "base/secure/wipe.h"

namespace qv::aws {

SigningKey derive_signing_key(std::string_view secret_access_key, std::string_view date, std::string_view region,
                              std::string_view service) {
  Sha256Hasher hasher;
  return derive_signing_key(hasher, secret_access_key, date, region, service);
}

SigningKey derive_signing_key(Sha256Hasher& hasher, std::string_view secret_access_key, std::string_view date,
                              std::string_view region, std::string_view service) {
  std::string seed;
  seed.reserve(4 + secret_access_key.size());
  seed = "AWS4";
  seed.append(secret_access_key);
  SecretArray<32> k;
  k.bytes =
      hasher.hmac(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()), date);
  // The seed holds the secret in clear, so it is wiped as soon as the first HMAC has consumed it;
  // the later steps need only k.
  secure::wipe(seed);
  // Each output keys the next HMAC, so the order is fixed: region before service.
  k.bytes = hasher.hmac(k.bytes, region);
  k.bytes = hasher.hmac(k.bytes, service);
  SigningKey out;
  out.bytes = hasher.hmac(k.bytes, "aws4_request");
  return out;
}

// At least one slot: with none, get would write through the end iterator of an empty vector.
SigningKeyCache::SigningKeyCache(std::size_t capacity) : capacity_(std::max<std::size_t>(1, capacity)) {}

SigningKey SigningKeyCache::get(std::string_view access_key_id, std::string_view secret_access_key,
                                std::string_view date, std::string_view region, std::string_view service) {
  Sha256Hasher hasher;
  return get(hasher, access_key_id, secret_access_key, date, region, service);
}

SigningKey SigningKeyCache::get(Sha256Hasher& hasher, std::string_view access_key_id,
                                std::string_view secret_access_key, std::string_view date, std::string_view region,
                                std::string_view service) {
  SecretArray<32> digest;
  // Part of the match below, so a changed secret under the same access key id misses and derives
  // its own key.
  digest.bytes = hasher.digest(secret_access_key);
  {
    std::lock_guard lock(mu_);
    for (Entry& e : entries_) {
      if (e.access_key_id == access_key_id && e.date == date && e.region == region && e.service == service &&
          CRYPTO_memcmp(e.secret_digest.bytes.data(), digest.bytes.data(), 32) == 0) {
        e.last_use = ++clock_;
        return e.key;
      }
    }
  }
  // Derive outside the lock; a race only derives the same key twice.
  SigningKey key = derive_signing_key(hasher, secret_access_key, date, region, service);
  std::lock_guard lock(mu_);
  ++derivations_;
  Entry fresh{
      std::string(access_key_id), std::string(date), std::string(region), std::string(service), digest, key, ++clock_};
  if (entries_.size() < capacity_) {
    entries_.push_back(std::move(fresh));
  } else {
    // When full, the entry with the smallest tick goes: of ticks 3 and 5, the one at 3 is
    // replaced.
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const Entry& a, const Entry& b) { return a.last_use < b.last_use; });
    *oldest = std::move(fresh);
  }
  return key;
}

SigningKeyCache::LentHasher SigningKeyCache::lend_hasher() {
  {
    std::lock_guard lock(mu_);
    if (!spare_hashers_.empty()) {
      auto hasher = std::move(spare_hashers_.back());
      spare_hashers_.pop_back();
      return LentHasher(this, std::move(hasher));
    }
  }
  return LentHasher(this, std::make_unique<Sha256Hasher>());
}

SigningKeyCache::LentHasher::~LentHasher() {
  // A moved-from object has null pointers and gives nothing back.
  if (!cache_ || !hasher_) return;
  std::lock_guard lock(cache_->mu_);
  if (cache_->spare_hashers_.size() < kSpareHashers) cache_->spare_hashers_.push_back(std::move(hasher_));
}

std::size_t SigningKeyCache::derivations() const {
  std::lock_guard lock(mu_);
  return derivations_;
}

}  // namespace qv::aws
