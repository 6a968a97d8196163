// The stored form of a SecretBlob: one compact JSON object, written and read without leaving
// copies of the secret in unwiped buffers.
#pragma once

#include <expected>
#include <string_view>

#include "core/accounts/secrets/secret_blob.h"
#include "core/accounts/secrets/secret_store.h"

namespace qv::accounts {

// Present fields only, in the record's order, no white space ("{}" when none is present).
SecretBuffer secret_blob_to_json(const SecretBlob& blob);

// Strict JSON: one object, each known key at most once (null reads as absent), unknown keys
// skipped, no repeated key anywhere. Anything else is Undecodable.
std::expected<SecretBlob, SecretStoreError> secret_blob_from_json(std::string_view text);

}  // namespace qv::accounts
