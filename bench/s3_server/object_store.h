// The benchmark server's in-memory state: buckets, an ordered key index per bucket, and open
// multipart uploads. Objects hold no bytes: their content is generated from `seed`.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace qv::bench {

enum class ChecksumKind { none, full_object, composite };

struct StoredObject {
  std::uint64_t size = 0;
  std::string etag;  // quoted
  std::string seed;
  std::time_t mtime = 0;
  std::optional<std::uint32_t> crc32;  // of the whole object, when known
  ChecksumKind checksum = ChecksumKind::none;  // how the client asked for CRC32 to be kept
  std::string composite_crc32;                 // "base64-N" for composite multipart objects
  std::uint32_t parts = 0;                     // 0: single PUT
  bool discarded = false;                      // what was uploaded is not what a GET returns
  std::string content_type = "binary/octet-stream";
};

struct StoredPart {
  std::uint64_t size = 0;
  std::string etag;
  std::optional<std::uint32_t> crc32;
  bool crc32_sent = false;
  std::time_t mtime = 0;
  std::string head;  // first bytes, when they were seen
};

struct Upload {
  std::string bucket;
  std::string key;
  std::string checksum_algorithm;  // "CRC32" or empty
  std::string checksum_type;       // "COMPOSITE" or "FULL_OBJECT"
  std::string content_type;
  std::time_t started = 0;
  std::map<int, StoredPart> parts;
};

struct ListPage {
  std::vector<std::pair<std::string, StoredObject>> objects;
  std::vector<std::string> prefixes;
  std::optional<std::string> next_after;  // the last key or prefix of the page, when more follow
};

class ObjectStore {
 public:
  bool add_bucket(const std::string& name);  // false: it was there
  bool has_bucket(const std::string& name) const;

  // nullopt: no such bucket. put replaces; if_absent refuses an existing key (answers false).
  std::optional<bool> put(const std::string& bucket, const std::string& key, StoredObject o, bool if_absent = false);
  // Outer nullopt: no bucket; inner: no key.
  std::optional<std::optional<StoredObject>> get(const std::string& bucket, const std::string& key) const;
  std::optional<bool> erase(const std::string& bucket, const std::string& key);

  // Keys after `after` that start with `prefix`, rolled up at `delimiter`; nullopt: no bucket.
  std::optional<ListPage> list(const std::string& bucket, const std::string& prefix, const std::string& delimiter,
                               const std::string& after, std::size_t max_keys) const;

  std::string create_upload(Upload u);
  // False: no such upload, or it belongs to another bucket or key.
  bool put_part(const std::string& upload_id, const std::string& bucket, const std::string& key, int number,
                StoredPart part);
  std::optional<Upload> upload(const std::string& upload_id, const std::string& bucket, const std::string& key) const;
  bool drop_upload(const std::string& upload_id, const std::string& bucket, const std::string& key);

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::map<std::string, StoredObject>> buckets_;
  std::map<std::string, Upload> uploads_;
  std::uint64_t next_upload_ = 1;
};

}  // namespace qv::bench
