// Direct libsecret access for tests: what the keychain left in the Secret Service, and items
// written behind its back.
#pragma once

#include <libsecret/secret.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::accounts::testing {

struct StoredItem {
  std::string label;
  std::map<std::string, std::string> attributes;
  std::string secret;
};

inline GHashTable* attributes_of(const char* service, const char* key) {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(t, const_cast<char*>("service"), const_cast<char*>(service));
  g_hash_table_insert(t, const_cast<char*>("key"), const_cast<char*>(key));
  return t;
}

// Every item whose service and key attributes match.
inline std::vector<StoredItem> find_items(const std::string& service, const std::string& key) {
  std::vector<StoredItem> out;
  SecretService* ss = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
  if (ss == nullptr) return out;
  GHashTable* attrs = attributes_of(service.c_str(), key.c_str());
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  GList* items = secret_service_search_sync(ss, nullptr, attrs, flags, nullptr, nullptr);
  for (GList* l = items; l != nullptr; l = l->next) {
    SecretItem* item = SECRET_ITEM(l->data);
    StoredItem s;
    gchar* label = secret_item_get_label(item);
    s.label = label;
    g_free(label);
    GHashTable* a = secret_item_get_attributes(item);
    GHashTableIter it;
    gpointer k, v;
    g_hash_table_iter_init(&it, a);
    while (g_hash_table_iter_next(&it, &k, &v)) s.attributes[static_cast<char*>(k)] = static_cast<char*>(v);
    g_hash_table_unref(a);
    if (SecretValue* value = secret_item_get_secret(item)) {
      gsize n = 0;
      const gchar* bytes = secret_value_get(value, &n);
      s.secret.assign(bytes, n);
      secret_value_unref(value);
    }
    out.push_back(std::move(s));
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attrs);
  g_object_unref(ss);
  return out;
}

// Creates one more item with these attributes in the default collection (never replacing).
inline bool add_raw_item(const std::string& service, const std::string& key, const std::string& secret) {
  SecretService* ss = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
  if (ss == nullptr) return false;
  SecretCollection* collection =
      secret_collection_for_alias_sync(ss, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
  bool ok = false;
  if (collection != nullptr) {
    GHashTable* attrs = attributes_of(service.c_str(), key.c_str());
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    SecretItem* item = secret_item_create_sync(collection, nullptr, attrs, "raw test item", value,
                                               SECRET_ITEM_CREATE_NONE, nullptr, nullptr);
    ok = item != nullptr;
    if (item != nullptr) g_object_unref(item);
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    g_object_unref(collection);
  }
  g_object_unref(ss);
  return ok;
}

}  // namespace qv::accounts::testing
