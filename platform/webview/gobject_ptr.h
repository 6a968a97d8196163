/*
 * Gives GLib pointers unique ownership through deleters that call the matching release function. A
 * pointer put into one of these must come with a reference or allocation the holder may release;
 * for a borrowed object, retain takes that reference first.
 */
#pragma once

#include <glib-object.h>

#include <memory>

namespace qv::webview {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const {
    if (bytes) g_bytes_unref(bytes);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GVariantUnref {
  void operator()(GVariant* value) const {
    if (value) g_variant_unref(value);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// Frees the strings as well as the array that holds them.
struct GStrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;

// Takes a new reference to an object that is only borrowed.
template <class T>
GObjectPtr<T> retain(T* object) {
  // The borrowed reference is left alone; null gives an empty pointer, as g_object_ref does not
  // accept it.
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

}  // namespace qv::webview
