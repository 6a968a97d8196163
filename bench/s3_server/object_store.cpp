/*
 * Keeps buckets, their keys and the open multipart uploads in ordered maps behind one shared
 * mutex. Lookups and listings take it shared, changes take it exclusively, and a method holds it
 * until it returns, so a single call is atomic but a sequence of calls is not. Results leave as
 * copies, which stay valid after the lock is gone.
 */
#include "bench/s3_server/object_store.h"

#include <cstdio>
#include <iterator>
#include <mutex>

namespace qv::bench {

bool ObjectStore::add_bucket(const std::string& name) {
  std::unique_lock lock(mutex_);
  // try_emplace leaves an existing bucket and its keys as they were and answers false.
  return buckets_.try_emplace(name).second;
}

bool ObjectStore::has_bucket(const std::string& name) const {
  std::shared_lock lock(mutex_);
  return buckets_.contains(name);
}

std::optional<bool> ObjectStore::put(const std::string& bucket, const std::string& key, StoredObject o,
                                     bool if_absent) {
  std::unique_lock lock(mutex_);
  auto b = buckets_.find(bucket);
  if (b == buckets_.end()) return std::nullopt;
  // The test and the insert below share one exclusive lock, so of two writers racing with
  // if_absent for a new key just one gets true.
  if (if_absent && b->second.contains(key)) return false;
  b->second.insert_or_assign(key, std::move(o));
  return true;
}

std::optional<std::optional<StoredObject>> ObjectStore::get(const std::string& bucket, const std::string& key) const {
  std::shared_lock lock(mutex_);
  auto b = buckets_.find(bucket);
  if (b == buckets_.end()) return std::nullopt;
  auto o = b->second.find(key);
  if (o == b->second.end()) return std::optional<StoredObject>{};
  return std::optional<StoredObject>{o->second};
}

std::optional<bool> ObjectStore::erase(const std::string& bucket, const std::string& key) {
  std::unique_lock lock(mutex_);
  auto b = buckets_.find(bucket);
  if (b == buckets_.end()) return std::nullopt;
  return b->second.erase(key) > 0;
}

std::optional<ListPage> ObjectStore::list(const std::string& bucket, const std::string& prefix,
                                          const std::string& delimiter, const std::string& after,
                                          std::size_t max_keys) const {
  std::shared_lock lock(mutex_);
  auto b = buckets_.find(bucket);
  if (b == buckets_.end()) return std::nullopt;
  const auto& index = b->second;
  ListPage page;
  auto it = after.empty() ? index.lower_bound(prefix) : index.upper_bound(std::max(after, prefix));
  // A page that ended on a common prefix goes on after everything under it.
  if (!delimiter.empty() && after.size() > prefix.size() && after.starts_with(prefix) &&
      after.find(delimiter, prefix.size()) + delimiter.size() == after.size()) {
    while (it != index.end() && it->first.starts_with(after)) ++it;
  }
  std::size_t taken = 0;
  std::string last;
  for (; it != index.end() && it->first.starts_with(prefix); ++it) {
    const std::string& key = it->first;
    std::string rolled;
    if (!delimiter.empty()) {
      auto d = key.find(delimiter, prefix.size());
      if (d != std::string::npos) rolled = key.substr(0, d + delimiter.size());
    }
    // Repeats a prefix already on the page. This catches the keys that the jump below can't skip,
    // when the prefix ends in byte 0xff.
    if (!rolled.empty() && !page.prefixes.empty() && page.prefixes.back() == rolled) continue;
    // Tested before taking an entry, so next_after is set only when something more really follows:
    // two entries with max_keys 2 end the loop without it. A max_keys of 0 would store an empty
    // `last` here.
    if (taken == max_keys) {
      page.next_after = last;
      break;
    }
    if (!rolled.empty()) {
      page.prefixes.push_back(rolled);
      last = rolled;
      ++taken;
      // Everything under this prefix sorts before its successor: skip there at once.
      if (static_cast<unsigned char>(rolled.back()) != 0xff) {
        std::string next = rolled;
        next.back() = static_cast<char>(next.back() + 1);
        // Raising the last byte turns "a/" into "a0", the first text after all keys starting with
        // "a/". The loop's ++it still runs after continue, hence the step back by one; the current
        // key sorts before `next`, so there is an element to step back to.
        it = std::prev(index.lower_bound(next));
      }
      continue;
    }
    page.objects.emplace_back(key, it->second);
    last = key;
    ++taken;
  }
  return page;
}

std::string ObjectStore::create_upload(Upload u) {
  std::unique_lock lock(mutex_);
  char id[40];
  // The counter moves under the exclusive lock, so ids don't repeat. The first is
  // "qvbench-0000000000000001", 24 characters, which fits the buffer.
  std::snprintf(id, sizeof id, "qvbench-%016llx", static_cast<unsigned long long>(next_upload_++));
  uploads_.emplace(id, std::move(u));
  return id;
}

bool ObjectStore::put_part(const std::string& upload_id, const std::string& bucket, const std::string& key,
                           int number, StoredPart part) {
  std::unique_lock lock(mutex_);
  auto u = uploads_.find(upload_id);
  if (u == uploads_.end() || u->second.bucket != bucket || u->second.key != key) return false;
  // Sending a part number again replaces the earlier part.
  u->second.parts.insert_or_assign(number, std::move(part));
  return true;
}

std::optional<Upload> ObjectStore::upload(const std::string& upload_id, const std::string& bucket,
                                          const std::string& key) const {
  std::shared_lock lock(mutex_);
  auto u = uploads_.find(upload_id);
  if (u == uploads_.end() || u->second.bucket != bucket || u->second.key != key) return std::nullopt;
  return u->second;
}

bool ObjectStore::drop_upload(const std::string& upload_id, const std::string& bucket, const std::string& key) {
  std::unique_lock lock(mutex_);
  auto u = uploads_.find(upload_id);
  if (u == uploads_.end() || u->second.bucket != bucket || u->second.key != key) return false;
  // Found and erased under one lock, so when two callers race for the same upload only one is told
  // true; complete_upload relies on this.
  uploads_.erase(u);
  return true;
}

}  // namespace qv::bench
