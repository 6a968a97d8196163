/*
 * Makes and caches object bytes from a seed and computes their CRC32 without walking the whole
 * object. block() looks under the mutex, builds a missing block with sha_chain() outside it, then
 * stores it and evicts old ones. crc32() takes its block from there and joins the CRCs of pieces
 * by arithmetic.
 */
#include "bench/s3_server/generated_content.h"

#include <isa-l/crc.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

namespace qv::bench {

std::span<const char> GenBlock::window(std::uint64_t offset, std::uint64_t max) const {
  if (period == 0) {
    if (offset >= bytes.size()) return {};
    return {bytes.data() + offset, static_cast<std::size_t>(std::min<std::uint64_t>(max, bytes.size() - offset))};
  }
  // Offset 1 MiB + 5 maps to byte 5, and the second copy lets a full period follow it. The
  // object's size is not known here, so the caller must keep offset and max within the object.
  return {bytes.data() + offset % period, static_cast<std::size_t>(std::min(max, period))};
}

namespace {

// One digest context for the whole chain: the one-shot SHA256() looks the digest up and sets
// up a context on every call, which made a fresh 1 MiB block cost about three times as much.
std::string sha_chain(const std::string& seed, std::size_t length) {
  std::string out;
  // Room for one digest more, since whole digests are appended and the surplus is cut: length 40
  // takes two, 64 bytes.
  out.reserve(length + SHA256_DIGEST_LENGTH);
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char h[SHA256_DIGEST_LENGTH];
  unsigned int n = 0;
  auto hash = [&](const void* data, std::size_t size) {
    EVP_DigestInit_ex2(ctx.get(), md, nullptr);
    EVP_DigestUpdate(ctx.get(), data, size);
    EVP_DigestFinal_ex(ctx.get(), h, &n);
  };
  hash(seed.data(), seed.size());
  while (out.size() < length) {
    hash(h, sizeof h);
    out.append(reinterpret_cast<const char*>(h), sizeof h);
  }
  out.resize(length);
  return out;
}

}  // namespace

std::shared_ptr<const GenBlock> GeneratedContent::block(const std::string& seed, std::uint64_t object_size) {
  Key key{seed, std::min(object_size, kGenBlock)};
  {
    std::lock_guard lock(mutex_);
    if (auto it = blocks_.find(key); it != blocks_.end()) return it->second;
  }
  // Made outside the lock: two threads making the same block is harmless.
  auto b = std::make_shared<GenBlock>();
  b->bytes = sha_chain(seed, static_cast<std::size_t>(key.length));
  if (object_size >= kGenBlock) {
    b->bytes += std::string(b->bytes);
    b->period = kGenBlock;
  }
  std::lock_guard lock(mutex_);
  // If another thread stored the same key meanwhile, emplace keeps that block and ours is dropped,
  // so bytes_ and order_ count it once.
  auto [it, added] = blocks_.emplace(key, b);
  if (added) {
    order_.push_back(key);
    bytes_ += b->bytes.size();
    // The newest block stays even when it alone exceeds the budget. Holders of an evicted block
    // keep it alive through their shared_ptr.
    while (bytes_ > max_bytes_ && order_.size() > 1) {
      auto old = blocks_.find(order_.front());
      bytes_ -= old->second->bytes.size();
      blocks_.erase(old);
      order_.pop_front();
    }
  }
  return it->second;
}

bool GeneratedContent::may_be(const std::string& seed, std::string_view head) {
  // An empty head matches every seed.
  const auto first = sha_chain(seed, std::min<std::size_t>(head.size(), SHA256_DIGEST_LENGTH));
  return head.starts_with(first);
}

std::uint32_t GeneratedContent::crc32(const std::string& seed, std::uint64_t object_size) {
  auto b = block(seed, object_size);
  if (b->period == 0) return crc32_update(0, b->bytes.data(), b->bytes.size());
  // An object of 2.5 MiB gives full = 2 and rest = 512 KiB.
  const std::uint64_t full = object_size / kGenBlock, rest = object_size % kGenBlock;
  std::uint32_t crc = crc32_repeat(crc32_update(0, b->bytes.data(), kGenBlock), kGenBlock, full);
  if (rest) crc = crc32_join(crc, crc32_update(0, b->bytes.data(), rest), rest);
  return crc;
}

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) {
  return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
}

std::uint32_t crc32_join(std::uint32_t first, std::uint32_t second, std::uint64_t second_length) {
  return static_cast<std::uint32_t>(
      crc32_combine64(first, second, static_cast<z_off64_t>(second_length)));
}

std::uint32_t crc32_repeat(std::uint32_t crc, std::uint64_t length, std::uint64_t count) {
  // Square and multiply: `piece` is the CRC of 2^k copies, `out` of the copies taken so far.
  std::uint32_t out = 0, piece = crc;
  std::uint64_t out_len = 0, piece_len = length;
  // For count = 5, binary 101, out takes the piece of 1 copy, skips that of 2 and joins that of 4.
  for (; count; count >>= 1) {
    if (count & 1) {
      out = out_len ? crc32_join(out, piece, piece_len) : piece;
      out_len += piece_len;
    }
    if (count > 1) {
      piece = crc32_join(piece, piece, piece_len);
      piece_len *= 2;
    }
  }
  return out;
}

}  // namespace qv::bench
