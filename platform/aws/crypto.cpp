/*
 * Wraps OpenSSL's hashing, HMAC and base64 calls behind functions that return plain arrays and
 * strings. Text given to a hash is viewed as bytes and passed to the span overload, so both forms
 * agree. One-shot hashes share a template, while the hasher keeps a context for data that arrives
 * in pieces. A digest call that fails ends the process, so callers have no error to check.
 */
#include "platform/aws/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>

namespace qv::aws {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// OpenSSL fails these only when the library itself is broken or out of memory;
// there is no sensible way to sign without them.
[[noreturn]] void crypto_failure() { std::abort(); }

// `N` must equal the digest size of `md`: OpenSSL writes that many bytes without being told how
// much room `out` has.
template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != N) {
    crypto_failure();
  }
  return out;
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> data) { return digest<32>(EVP_sha256(), data); }
Sha256Digest sha256(std::string_view data) { return sha256(as_bytes(data)); }
Md5Digest md5(std::span<const std::uint8_t> data) { return digest<16>(EVP_md5(), data); }
Md5Digest md5(std::string_view data) { return md5(as_bytes(data)); }

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::string_view data) {
  Sha256Digest out{};
  unsigned int len = 0;
  static constexpr std::uint8_t kNoKey = 0;
  // An empty span may hold a null pointer, which OpenSSL can take as no key given; a real address
  // with length 0 states an empty key.
  const void* key_ptr = key.empty() ? &kNoKey : key.data();
  if (HMAC(EVP_sha256(), key_ptr, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(),
           &len) == nullptr ||
      len != out.size()) {
    crypto_failure();
  }
  return out;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  // Each started group of three bytes takes four characters: 5 bytes give 4 * (7 / 3) = 8. The NUL
  // that OpenSSL adds lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string base64url_nopad(std::span<const std::uint8_t> bytes) {
  std::string out = base64(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  // The byte 0xFB encodes as "+w==", which ends up here as "-w".
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

struct Sha256Hasher::Ctx {
  EVP_MD_CTX* md = nullptr;
};

Sha256Hasher::Sha256Hasher() : ctx_(new Ctx) {
  ctx_->md = EVP_MD_CTX_new();
  if (ctx_->md == nullptr || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) {
    crypto_failure();
  }
}

Sha256Hasher::~Sha256Hasher() {
  EVP_MD_CTX_free(ctx_->md);
  delete ctx_;
}

void Sha256Hasher::update(std::span<const std::uint8_t> data) {
  if (!data.empty() && EVP_DigestUpdate(ctx_->md, data.data(), data.size()) != 1) {
    crypto_failure();
  }
}

void Sha256Hasher::update(std::string_view data) { update(as_bytes(data)); }

Sha256Digest Sha256Hasher::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  // The digest must be read before the context is started again; the restart lets the same hasher
  // take a new message.
  if (EVP_DigestFinal_ex(ctx_->md, out.data(), &len) != 1 ||
      EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) {
    crypto_failure();
  }
  return out;
}

void wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

void wipe(std::optional<std::string>& text) {
  // Picks the string overload, so the optional stays engaged and holds an empty string.
  if (text) wipe(*text);
}

void wipe(std::string& text) {
  // Wipe the whole buffer, not only the live characters.
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace qv::aws
