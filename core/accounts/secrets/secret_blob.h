// The secret value of one credential-store entry, and the wiping of every text that held one.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qv::accounts {

// Overwrites the whole buffer of `text` (spare capacity first, then the text) with writes the
// optimiser keeps, then empties it and gives the heap buffer back.
void wipe_secret_text(std::string& text);

// Seven optional secret texts. Every copy wipes its texts when it is dropped or overwritten.
struct SecretBlob {
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  std::optional<std::string> session_token;
  std::optional<std::string> external_id;
  std::optional<std::string> sso_refresh_token;
  std::optional<std::string> sso_client_id;
  std::optional<std::string> sso_client_secret;

  SecretBlob() = default;
  SecretBlob(const SecretBlob&) = default;
  // The moved-from blob still wipes its own (short-string) buffers when it goes.
  SecretBlob(SecretBlob&&) noexcept = default;
  SecretBlob& operator=(const SecretBlob& other);
  SecretBlob& operator=(SecretBlob&& other) noexcept;
  ~SecretBlob();

  bool operator==(const SecretBlob&) const = default;
};

// Wipes every present field and leaves it absent.
void drop_secret_blob(SecretBlob& blob);

// The fields with their JSON names, in the record's order.
struct SecretBlobField {
  std::string_view name;
  std::optional<std::string> SecretBlob::*member;
};
inline constexpr std::array<SecretBlobField, 7> kSecretBlobFields{{
    {"accessKeyId", &SecretBlob::access_key_id},
    {"secretAccessKey", &SecretBlob::secret_access_key},
    {"sessionToken", &SecretBlob::session_token},
    {"externalId", &SecretBlob::external_id},
    {"ssoRefreshToken", &SecretBlob::sso_refresh_token},
    {"ssoClientId", &SecretBlob::sso_client_id},
    {"ssoClientSecret", &SecretBlob::sso_client_secret},
}};

// Wipes an optional secret text when the scope ends, however it is left (early refusals included).
class WipeOnExit {
 public:
  explicit WipeOnExit(std::optional<std::string>& text) : text_(&text) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() {
    if (*text_) wipe_secret_text(**text_);
  }

 private:
  std::optional<std::string>* text_;
};

// A text buffer that held a secret; wiped when it goes.
class SecretBuffer {
 public:
  SecretBuffer() = default;
  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&&) = delete;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer() { wipe_secret_text(text); }

  std::string text;
};

}  // namespace qv::accounts
