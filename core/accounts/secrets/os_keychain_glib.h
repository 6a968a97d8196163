// Owning handles for the GLib and libsecret objects the keychain uses.
#pragma once

#include <glib-object.h>
#include <libsecret/secret.h>

#include <memory>

namespace qv::accounts::glib {

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ObjectListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
// libsecret keeps values in its own non-pageable memory and wipes it on the last unref.
struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ObjectListPtr = std::unique_ptr<GList, ObjectListFree>;
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Receives a GError out-parameter and owns what it was given.
class ErrorSlot {
 public:
  GError** out() { return &raw_; }
  ~ErrorSlot() {
    if (raw_ != nullptr) g_error_free(raw_);
  }
  const GError* get() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }

 private:
  GError* raw_ = nullptr;
};

}  // namespace qv::accounts::glib
