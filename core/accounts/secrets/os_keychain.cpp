/*
 * Stores, finds and clears secrets through libsecret's blocking calls, with the secret kept as
 * JSON text under a service name and a key. put, get and remove follow one path: take the shared
 * handle from open_store, build the lookup attributes, run the call under a CallDeadline, and sort
 * a failure into a SecretStoreError. An Unavailable failure also drops the kept handle, so a later
 * call opens a new one. The mutex guards that handle; the store, search and clear calls run
 * without it, each holding its own reference.
 */
#include "core/accounts/secrets/os_keychain.h"

#include <condition_variable>
#include <stop_token>
#include <thread>
#include <utility>

#include "core/accounts/secrets/os_keychain_errors.h"
#include "core/accounts/secrets/os_keychain_glib.h"
#include "core/accounts/secrets/secret_blob_json.h"

namespace qv::accounts {

namespace {

// Items are found by these two attributes alone; the schema name is written but not matched.
const SecretSchema kSchema = {
    "com.quorvane.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

// The table borrows the texts; they outlive every call that uses it.
glib::HashTablePtr entry_attributes(const std::string& service, const std::string& key) {
  // No destroy functions are given, so the table leaves the borrowed texts alone when it is freed.
  glib::HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("key"), const_cast<char*>(key.c_str()));
  return table;
}

// Cancels the calls given its cancellable once the time limit has passed; a call that ended
// first stops the timer as the deadline goes.
class CallDeadline {
 public:
  explicit CallDeadline(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()), timer_([this, limit](std::stop_token stop) {
          // The predicate stays false, so wait_for returns false both at the limit and on a stop
          // request; stop_requested tells the two apart, and only the limit cancels.
          std::unique_lock lock(mutex_);
          if (!woken_.wait_for(lock, stop, limit, [] { return false; }) && !stop.stop_requested())
            g_cancellable_cancel(cancellable_.get());
        }) {}
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;
  // The stop request wakes the timer at once, so the join does not sit out the rest of the limit.
  // After the join the thread can no longer touch the members that are about to go.
  ~CallDeadline() {
    timer_.request_stop();
    timer_.join();
  }

  GCancellable* cancellable() const { return cancellable_.get(); }

 private:
  struct Unref {
    void operator()(GCancellable* c) const { g_object_unref(c); }
  };
  std::unique_ptr<GCancellable, Unref> cancellable_;
  std::mutex mutex_;
  std::condition_variable_any woken_;
  // Must stay the last member: the thread starts during construction and uses the three members
  // above.
  std::jthread timer_;
};

}  // namespace

OsKeychain::OsKeychain(std::string service_name, std::chrono::milliseconds call_time_limit)
    : service_name_(std::move(service_name)), call_time_limit_(call_time_limit) {}

// Reports the handle as it stands and does not open a store.
std::string OsKeychain::debug_form() const {
  std::lock_guard lock(mutex_);
  return "OsKeychain { service: \"" + service_name_ + "\", store: " + (store_ ? "open" : "none") + " }";
}

std::expected<OsKeychain::StoreHandle, SecretStoreError> OsKeychain::open_store() {
  // Held while opening, so concurrent first calls open one store.
  std::lock_guard lock(mutex_);
  if (store_) return store_;
  glib::ErrorSlot error;
  const CallDeadline deadline(call_time_limit_);
  // Opening can block on the bus, so it has a deadline of its own; calls that arrive meanwhile
  // wait for the mutex.
  SecretService* opened = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                   deadline.cancellable(), error.out());
  if (opened == nullptr) return std::unexpected(classify_store_failure(error.get()));
  // The handle takes over the reference returned by the open. The last copy to go unrefs it, so a
  // call still running keeps its store after store_ is cleared.
  store_ = StoreHandle(opened, [](SecretService* s) { g_object_unref(s); });
  return store_;
}

SecretStoreError OsKeychain::forget_store_on_unavailable(const StoreHandle& used, SecretStoreError error) {
  // The other kinds concern the entry or the request, so the open store is kept for them.
  if (error != SecretStoreError::Unavailable) return error;
  // Lives outside the locked scope, so a last unref made here runs after the mutex is released.
  StoreHandle dropped;
  {
    std::lock_guard lock(mutex_);
    // A store reopened meanwhile by another call stays.
    if (store_ == used) dropped = std::exchange(store_, nullptr);
  }
  return error;
}

std::expected<void, SecretStoreError> OsKeychain::put(std::string_view key, const SecretBlob& blob) {
  auto store = open_store();
  if (!store) return std::unexpected(store.error());
  const std::string key_text(key);
  const std::string label = service_name_ + ": " + key_text;
  glib::HashTablePtr attributes = entry_attributes(service_name_, key_text);
  glib::SecretValuePtr value;
  {
    // The JSON text is wiped here; libsecret keeps its own wiped copy.
    const SecretBuffer json = secret_blob_to_json(blob);
    value.reset(secret_value_new(json.text.data(), static_cast<gssize>(json.text.size()), "text/plain"));
  }
  glib::ErrorSlot error;
  const CallDeadline deadline(call_time_limit_);
  // An item with the same attributes is updated in place, so a second put under a key replaces the
  // first.
  const gboolean stored = secret_service_store_sync(store->get(), &kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), value.get(), deadline.cancellable(), error.out());
  if (!stored) return std::unexpected(forget_store_on_unavailable(*store, classify_store_failure(error.get())));
  return {};
}

std::expected<std::optional<SecretBlob>, SecretStoreError> OsKeychain::get(std::string_view key) {
  auto store = open_store();
  if (!store) return std::unexpected(store.error());
  const std::string key_text(key);
  glib::HashTablePtr attributes = entry_attributes(service_name_, key_text);
  glib::ErrorSlot error;
  // SECRET_SEARCH_ALL asks for every match and not just one, which is what lets the duplicate test
  // below work.
  const auto flags =
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  const CallDeadline deadline(call_time_limit_);
  glib::ObjectListPtr items(
      secret_service_search_sync(store->get(), &kSchema, attributes.get(), flags, deadline.cancellable(), error.out()));
  // The error is tested before the list, because a null list is also how a search without matches
  // ends.
  if (error) return std::unexpected(forget_store_on_unavailable(*store, classify_store_failure(error.get())));
  if (items == nullptr) return std::optional<SecretBlob>();
  // With two items under one key nothing tells which is current, so neither is returned.
  if (items->next != nullptr) return std::unexpected(SecretStoreError::Undecodable);
  // Still locked after the unlock attempt: access was refused.
  glib::SecretValuePtr value(secret_item_get_secret(SECRET_ITEM(items->data)));
  if (value == nullptr) return std::unexpected(forget_store_on_unavailable(*store, SecretStoreError::Unavailable));
  // The bytes belong to value, which stays alive until the JSON has been decoded.
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  auto blob = secret_blob_from_json(std::string_view(bytes, length));
  if (!blob) return std::unexpected(blob.error());
  return std::optional<SecretBlob>(std::move(*blob));
}

std::expected<void, SecretStoreError> OsKeychain::remove(std::string_view key) {
  auto store = open_store();
  if (!store) return std::unexpected(store.error());
  const std::string key_text(key);
  glib::HashTablePtr attributes = entry_attributes(service_name_, key_text);
  glib::ErrorSlot error;
  // False without an error: nothing was stored under the key.
  const CallDeadline deadline(call_time_limit_);
  // The boolean result is not looked at, so removing an absent key succeeds.
  secret_service_clear_sync(store->get(), &kSchema, attributes.get(), deadline.cancellable(), error.out());
  if (error) return std::unexpected(forget_store_on_unavailable(*store, classify_store_failure(error.get())));
  return {};
}

}  // namespace qv::accounts
