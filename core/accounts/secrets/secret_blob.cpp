/*
 * Wipes secret texts before their memory is released or reused. The destructor and both
 * assignments walk kSecretBlobFields, so a member left out of that table would be neither wiped
 * nor assigned by them.
 */
#include "core/accounts/secrets/secret_blob.h"

#include "base/secure/wipe.h"

namespace qv::accounts {

void wipe_secret_text(std::string& text) {
  secure::wipe(text);
  text.shrink_to_fit();
}

void drop_secret_blob(SecretBlob& blob) {
  for (const SecretBlobField& field : kSecretBlobFields) {
    std::optional<std::string>& slot = blob.*field.member;
    if (slot) wipe_secret_text(*slot);
    slot.reset();
  }
}

SecretBlob::~SecretBlob() { drop_secret_blob(*this); }

// Assigning into a live string may free its old buffer unwiped, so wipe first.
SecretBlob& SecretBlob::operator=(const SecretBlob& other) {
  // Without this test a self-assignment would wipe the very value it is about to copy.
  if (this == &other) return *this;
  drop_secret_blob(*this);
  for (const SecretBlobField& field : kSecretBlobFields) this->*field.member = other.*field.member;
  return *this;
}

SecretBlob& SecretBlob::operator=(SecretBlob&& other) noexcept {
  if (this == &other) return *this;
  drop_secret_blob(*this);
  for (const SecretBlobField& field : kSecretBlobFields) {
    std::optional<std::string>& from = other.*field.member;
    if (from) (this->*field.member).emplace(std::move(*from));
    // Wipes what a short-string move leaves behind.
    if (from) wipe_secret_text(*from);
    // A wiped string alone would still read as a present, empty secret.
    from.reset();
  }
  return *this;
}

// A short string's move copies its characters, so the source is wiped at once.
SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept : text(std::move(other.text)) {
  wipe_secret_text(other.text);
}

}  // namespace qv::accounts
