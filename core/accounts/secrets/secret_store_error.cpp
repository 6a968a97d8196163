/*
 * Turns the failure of a credential store operation into words: a short phrase for the log, and a
 * CoreError whose text depends on whether a store or a read failed.
 */
#include "core/accounts/secrets/secret_store.h"

namespace qv::accounts {

std::string_view secret_store_error_display(SecretStoreError error) {
  switch (error) {
    case SecretStoreError::Unavailable:
      return "the OS credential store is unavailable";
    case SecretStoreError::Rejected:
      return "the OS credential store rejected the operation";
    case SecretStoreError::Undecodable:
      return "the stored secret could not be decoded";
  }
  // Each case above returns, so only a value outside the enumerators gets here; it is logged as
  // Unavailable.
  return "the OS credential store is unavailable";
}

CoreError secret_store_error_to_core(SecretStoreOp op, SecretStoreError error) {
  const bool store = op == SecretStoreOp::Store;
  switch (error) {
    case SecretStoreError::Unavailable:
      return CoreError::credential_store_unavailable(
          store ? "No OS credential store is available, so this credential was kept in memory for this session "
                  "only and nothing was written to disk."
                : "No OS credential store is available, so the credential stored on this computer could not be "
                  "read.");
    case SecretStoreError::Rejected:
      return CoreError::credential_store_unavailable(
          store ? "The OS credential store refused to store this credential. Nothing was written to disk."
                : "The OS credential store refused to return the credential stored on this computer.");
    // Handled by the return below, whichever the operation: the store did answer, but with data
    // that is of no use, so the user is asked to enter the credential again. A value outside the
    // enumerators ends there too.
    case SecretStoreError::Undecodable:
      break;
  }
  return CoreError::invalid_token("The stored credential for this account could not be read. Re-enter it.");
}

}  // namespace qv::accounts
