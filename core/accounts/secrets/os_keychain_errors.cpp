/*
 * Maps a GError to Rejected, Undecodable or Unavailable, first by its domain and then by its code,
 * with one helper per domain. Unlisted codes and other domains end as Unavailable, the kind on
 * which OsKeychain drops its kept store and opens another at the next call.
 */
#include "core/accounts/secrets/os_keychain_errors.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

namespace qv::accounts {

namespace {

SecretStoreError classify_secret_error(int code) {
  switch (code) {
    case SECRET_ERROR_PROTOCOL:
    case SECRET_ERROR_INVALID_FILE_FORMAT:
      return SecretStoreError::Undecodable;
    case SECRET_ERROR_NO_SUCH_OBJECT:
    case SECRET_ERROR_ALREADY_EXISTS:
      return SecretStoreError::Rejected;
    case SECRET_ERROR_IS_LOCKED:
    default:
      return SecretStoreError::Unavailable;
  }
}

SecretStoreError classify_dbus_error(int code) {
  switch (code) {
    case G_DBUS_ERROR_INVALID_ARGS:
    case G_DBUS_ERROR_INVALID_SIGNATURE:
    case G_DBUS_ERROR_LIMITS_EXCEEDED:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
      return SecretStoreError::Rejected;
    default:
      return SecretStoreError::Unavailable;
  }
}

SecretStoreError classify_io_error(int code) {
  switch (code) {
    case G_IO_ERROR_INVALID_ARGUMENT:
    case G_IO_ERROR_INVALID_FILENAME:
    case G_IO_ERROR_FILENAME_TOO_LONG:
    case G_IO_ERROR_MESSAGE_TOO_LARGE:
      return SecretStoreError::Rejected;
    case G_IO_ERROR_INVALID_DATA:
      return SecretStoreError::Undecodable;
    // G_IO_ERROR_CANCELLED lands here, so a call stopped by its time limit counts as Unavailable.
    default:
      return SecretStoreError::Unavailable;
  }
}

}  // namespace

SecretStoreError classify_store_failure(const GError* error) {
  // No error at all means the service said no without saying why (a dismissed prompt).
  if (error == nullptr) return SecretStoreError::Unavailable;
  // The domain has to be compared first, because code numbers repeat between domains: code 1 means
  // a different failure in each of the three.
  if (error->domain == SECRET_ERROR) return classify_secret_error(error->code);
  if (error->domain == G_DBUS_ERROR) return classify_dbus_error(error->code);
  if (error->domain == G_IO_ERROR) return classify_io_error(error->code);
  return SecretStoreError::Unavailable;
}

}  // namespace qv::accounts
