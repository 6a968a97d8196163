// Minisign signatures of update manifests and bundles, checked with the updater's own key.
// Every failure is one fixed user text; callers wrap it as UpdateVerificationFailed.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::updater {

// A minisign signature file, decoded.
struct UpdateSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the data
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// Standard base64 (canonical padding, no stray bits) after removing ASCII white space; the
// result must be UTF-8. `what` names the subject in the failure text ("public key", "signature").
std::expected<std::string, std::string> decode_updater_base64(std::string_view text, std::string_view what);

// The base64 text of a whole minisign signature file.
std::expected<UpdateSignature, std::string> decode_update_signature(std::string_view text);

// Checks `data` against the signature text with the key text; a bad key is reported before a
// bad signature.
std::expected<UpdateSignature, std::string> verify_update_signature(std::string_view key_text,
                                                                    std::span<const std::byte> data,
                                                                    std::string_view signature_text);

// The name after "file:" in the first trusted-comment token that starts so; none when that
// token is the prefix alone or there is no such token.
std::optional<std::string> trusted_comment_file_name(const UpdateSignature& signature);

}  // namespace qv::updater
