/*
 * Pins down how failures of the OS credential store are sorted and worded. A GLib error from
 * libsecret, GIO or D-Bus is first reduced to one of three SecretStoreError values, and that value
 * together with the attempted operation then picks the CoreError a user sees. The tests check the
 * two stages separately, each through a table of cases, so no running secret service is needed.
 * Changing a message or moving an error code to another group has to be matched here.
 */
#include <gtest/gtest.h>

#include <glib.h>
#include <gio/gio.h>
#include <libsecret/secret.h>

#include "core/accounts/secrets/os_keychain_errors.h"
#include "core/accounts/secrets/secret_store.h"

namespace qv::accounts {
namespace {

TEST(SecretStoreError, DisplayTexts) {
  EXPECT_EQ(secret_store_error_display(SecretStoreError::Unavailable), "the OS credential store is unavailable");
  EXPECT_EQ(secret_store_error_display(SecretStoreError::Rejected), "the OS credential store rejected the operation");
  EXPECT_EQ(secret_store_error_display(SecretStoreError::Undecodable), "the stored secret could not be decoded");
}

TEST(SecretStoreError, UserErrors) {
  using enum SecretStoreError;
  using enum SecretStoreOp;
  // Shared by Store and Read: for this error the operation makes no difference, and the result is
  // an invalid-token error rather than an unavailable store.
  const std::string undecodable = "The stored credential for this account could not be read. Re-enter it.";
  struct Case {
    SecretStoreOp op;
    SecretStoreError error;
    CoreError expected;
  };
  const Case cases[] = {
      {Store, Unavailable,
       CoreError::credential_store_unavailable("No OS credential store is available, so this credential was kept in "
                                               "memory for this session only and nothing was written to disk.")},
      {Read, Unavailable,
       CoreError::credential_store_unavailable(
           "No OS credential store is available, so the credential stored on this computer could not be read.")},
      {Store, Rejected,
       CoreError::credential_store_unavailable(
           "The OS credential store refused to store this credential. Nothing was written to disk.")},
      {Read, Rejected,
       CoreError::credential_store_unavailable(
           "The OS credential store refused to return the credential stored on this computer.")},
      {Store, Undecodable, CoreError::invalid_token(undecodable)},
      {Read, Undecodable, CoreError::invalid_token(undecodable)},
  };
  for (const Case& c : cases) EXPECT_EQ(secret_store_error_to_core(c.op, c.error), c.expected);
}

TEST(SecretStoreError, SortsClientFailures) {
  using enum SecretStoreError;
  // Domain and code belong together, since GLib error codes are plain integers that repeat from
  // one domain to the next.
  struct Case {
    GQuark domain;
    int code;
    SecretStoreError expected;
  };
  // Cancellation, a locked collection and denied bus access count as Unavailable, not Rejected.
  // The last row shows the fallback: a domain the classifier does not know is Unavailable as well.
  const Case cases[] = {
      {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, Unavailable},  // no bus socket
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, Unavailable},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, Unavailable},
      {G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, Unavailable},  // no Secret Service provider
      {G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY, Unavailable},
      {G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, Unavailable},
      {SECRET_ERROR, SECRET_ERROR_IS_LOCKED, Unavailable},
      {SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT, Rejected},
      {SECRET_ERROR, SECRET_ERROR_ALREADY_EXISTS, Rejected},
      {G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, Rejected},
      {G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED, Rejected},
      {G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, Rejected},
      {G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE, Rejected},
      {SECRET_ERROR, SECRET_ERROR_PROTOCOL, Undecodable},
      {SECRET_ERROR, SECRET_ERROR_INVALID_FILE_FORMAT, Undecodable},
      {G_IO_ERROR, G_IO_ERROR_INVALID_DATA, Undecodable},
      {g_quark_from_static_string("some-other-domain"), 1, Unavailable},
  };
  for (const Case& c : cases) {
    // The error is allocated for this pass only, so it is freed after the check, and the failure
    // text names domain and code because the rows have no titles.
    GError* error = g_error_new_literal(c.domain, c.code, "x");
    EXPECT_EQ(classify_store_failure(error), c.expected) << g_quark_to_string(c.domain) << " " << c.code;
    g_error_free(error);
  }
  // A failure reported without a GError still needs a class, and gets the same one as an unknown
  // domain.
  EXPECT_EQ(classify_store_failure(nullptr), Unavailable);
}

}  // namespace
}  // namespace qv::accounts
