// Sorting a Secret Service client failure into the credential store's three kinds.
#pragma once

#include <glib.h>

#include "core/accounts/secrets/secret_store.h"

namespace qv::accounts {

SecretStoreError classify_store_failure(const GError* error);

}  // namespace qv::accounts
