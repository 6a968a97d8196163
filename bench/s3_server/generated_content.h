// Deterministic object content made from a seed (normally the key), so a client can check what
// it downloads without the server holding any object. Byte i of an object is block[i % 1 MiB],
// where the block is the SHA-256 chain of the seed: h1 = H(H(seed)), h2 = H(h1), ...
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv::bench {

inline constexpr std::uint64_t kGenBlock = 1 << 20;

// The bytes of one seed: `size` bytes for objects smaller than a block; otherwise the block
// twice over, so any window of up to one block starts anywhere in the first copy.
struct GenBlock {
  std::string bytes;
  std::uint64_t period = 0;  // object bytes repeat with this period (0: no repetition)
  // Up to `max` contiguous bytes of the object from `offset`.
  std::span<const char> window(std::uint64_t offset, std::uint64_t max) const;
};

// Blocks made so far, kept up to a byte budget (oldest dropped first).
class GeneratedContent {
 public:
  explicit GeneratedContent(std::size_t max_cached_bytes = 128 << 20) : max_bytes_(max_cached_bytes) {}
  std::shared_ptr<const GenBlock> block(const std::string& seed, std::uint64_t object_size);
  // CRC32 of the whole object, without producing more than one block.
  std::uint32_t crc32(const std::string& seed, std::uint64_t object_size);
  // Whether bytes that began with `head` could be this seed's content: one hash, not a block.
  static bool may_be(const std::string& seed, std::string_view head);

 private:
  struct Key {
    std::string seed;
    std::uint64_t length;  // of the block: min(object size, 1 MiB)
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const { return std::hash<std::string>()(k.seed) ^ k.length; }
  };
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  std::mutex mutex_;
  std::list<Key> order_;  // oldest first
  std::unordered_map<Key, std::shared_ptr<const GenBlock>, KeyHash> blocks_;
};

// CRC32 (zlib's) of a buffer, continued from `crc`.
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size);
// CRC32 of `count` copies of a piece of `length` bytes whose CRC32 is `crc`.
std::uint32_t crc32_repeat(std::uint32_t crc, std::uint64_t length, std::uint64_t count);
std::uint32_t crc32_join(std::uint32_t first, std::uint32_t second, std::uint64_t second_length);

}  // namespace qv::bench
