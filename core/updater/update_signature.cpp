/*
 * Checks minisign signatures of downloaded bytes against the updater's public key. Key and
 * signature both arrive as base64 around a small text file, so each goes through
 * decode_updater_base64 and is then split into lines and decoded again. verify_update_signature
 * checks the key id, then the signature over the data, then the one over the trusted comment, and
 * returns the parsed signature only when all three hold. trusted_comment_file_name reads that
 * comment, so it should be given a signature that came from there.
 */
#include "core/updater/update_signature.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "base/text/unicode_space.h"
#include "base/text/utf8.h"

namespace qv::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kBadSignatureFile = "The signature is not a valid minisign signature.";
constexpr std::string_view kBadKey = "The updater public key is not a valid minisign key.";
constexpr std::string_view kMismatch = "The signature does not match the downloaded bytes.";

// sodium_init returns 0 the first time and 1 when already initialised, so only a negative result
// is failure. decode_updater_base64 asks this first, and both key and signature pass through it
// before any verification.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Strict standard base64; sodium stops early without error at a padded group followed by more
// text ("QUJD="), so the whole input must have been consumed.
std::optional<std::vector<unsigned char>> base64_bytes(std::string_view text) {
  // Room for the longest possible result, trimmed afterwards. A 56-character key line gets 45
  // bytes of room and decodes to 42.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(length);
  return out;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Lines split at line feeds, each without a carriage return before its line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // The <= gives text ending in a line feed one last empty line: "a\n" yields "a" and "". Empty
  // text yields a single empty line, so the result is never empty.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (nl < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

std::expected<PublicKey, std::string> read_public_key(std::string_view key_text) {
  auto file = decode_updater_base64(key_text, "public key");
  if (!file) return std::unexpected(file.error());
  const std::vector<std::string_view> lines = split_lines(*file);
  std::string_view key_line;
  // Searched from the end, so a key file with a comment line above the key and a bare key line
  // both work, with or without blank lines after.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    key_line = trim_unicode_space(*it);
    if (!key_line.empty()) break;
  }
  if (key_line.empty()) return std::unexpected(std::string("The updater public key is empty."));
  auto bytes = base64_bytes(key_line);
  // 42 bytes are the 2 algorithm letters, the 8-byte key id and the 32-byte key, which gives the
  // offsets 2 and 10 below. Both letter forms are accepted for a key.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) {
    return std::unexpected(std::string(kBadKey));
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

std::optional<UpdateSignature> parse_signature_file(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  // What follows the four lines may only be line ends.
  while (lines.size() > 4 && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4) return std::nullopt;
  if (!lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) return std::nullopt;
  auto sig = base64_bytes(lines[1]);
  auto global = base64_bytes(lines[3]);
  // 74 bytes are 2 algorithm letters, 8 of key id and 64 of signature; the global signature is a
  // bare 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return std::nullopt;
  if ((*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D')) return std::nullopt;
  UpdateSignature out;
  // The second letter decides what was signed: 'D' for the BLAKE2b digest of the data, 'd' for the
  // data itself.
  out.prehashed = (*sig)[1] == 'D';
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  // The prefix is dropped because the global signature covers only the text after it. The rest
  // must stay unaltered, trailing spaces included, or that check fails.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

bool verify_detached(const std::array<unsigned char, 64>& sig, const unsigned char* data, std::size_t size,
                     const std::array<unsigned char, 32>& key) {
  return crypto_sign_verify_detached(sig.data(), data, size, key.data()) == 0;
}

}  // namespace

std::expected<std::string, std::string> decode_updater_base64(std::string_view text, std::string_view what) {
  std::string compact;
  compact.reserve(text.size());
  // Line breaks and spaces are removed here because base64_bytes tolerates none, so wrapped base64
  // is still accepted.
  for (char c : text) {
    if (!is_ascii_space(c)) compact += c;
  }
  if (!sodium_ready()) return std::unexpected("The updater " + std::string(what) + " is not valid base64.");
  auto bytes = base64_bytes(compact);
  if (!bytes) return std::unexpected("The updater " + std::string(what) + " is not valid base64.");
  std::string decoded(bytes->begin(), bytes->end());
  if (!is_valid_utf8(decoded)) return std::unexpected("The updater " + std::string(what) + " is not valid text.");
  return decoded;
}

// Only parses: the fields returned have not been checked against a key.
std::expected<UpdateSignature, std::string> decode_update_signature(std::string_view text) {
  auto file = decode_updater_base64(text, "signature");
  if (!file) return std::unexpected(file.error());
  auto parsed = parse_signature_file(*file);
  if (!parsed) return std::unexpected(std::string(kBadSignatureFile));
  return std::move(*parsed);
}

std::expected<UpdateSignature, std::string> verify_update_signature(std::string_view key_text,
                                                                    std::span<const std::byte> data,
                                                                    std::string_view signature_text) {
  auto key = read_public_key(key_text);
  if (!key) return std::unexpected(key.error());
  auto sig = decode_update_signature(signature_text);
  if (!sig) return std::unexpected(sig.error());
  // Compared before the data is touched, so a signature made with another key costs no hashing.
  // The message is the same as for a failed signature.
  if (sig->key_id != key->key_id) return std::unexpected(std::string(kMismatch));
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  bool ok = false;
  if (sig->prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    // The signed digest is the 64-byte unkeyed one; this stops the build if the array sized by the
    // library's maximum were ever another length.
    static_assert(crypto_generichash_BYTES_MAX == 64);
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, digest.size());
    crypto_generichash_update(&state, bytes, data.size());
    crypto_generichash_final(&state, digest.data(), digest.size());
    ok = verify_detached(sig->signature, digest.data(), digest.size(), key->key);
  } else {
    ok = verify_detached(sig->signature, bytes, data.size(), key->key);
  }
  if (!ok) return std::unexpected(std::string(kMismatch));
  // The global signature is over the 64 raw signature bytes followed by the trusted comment.
  // Without this check a changed comment would pass, since the first signature covers only the
  // data.
  std::string global(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
  global += sig->trusted_comment;
  if (!verify_detached(sig->global_signature, reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                       key->key)) {
    return std::unexpected(std::string(kMismatch));
  }
  return std::move(*sig);
}

// The first token that starts with "file:" decides: "timestamp:1 file:app.tar.gz" gives
// "app.tar.gz". A bare "file:" gives none without looking further, and a name with a space in it
// ends at that space.
std::optional<std::string> trusted_comment_file_name(const UpdateSignature& signature) {
  for (std::string_view token : split_at_unicode_space(signature.trusted_comment)) {
    if (token.size() >= 5 && token.starts_with("file:")) {
      if (token.size() == 5) return std::nullopt;
      return std::string(token.substr(5));
    }
  }
  return std::nullopt;
}

}  // namespace qv::updater
