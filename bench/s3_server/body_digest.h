// What the server keeps of a request body while it streams past: length, CRC32, and MD5 when
// real ETags were asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace qv::bench {

struct BodyFacts {
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
  std::optional<std::string> md5_hex;
  std::string text;  // the body itself, when it was kept (XML of POST requests)
  std::string head;  // its first 32 bytes
};

class BodyDigest {
 public:
  explicit BodyDigest(bool md5);
  ~BodyDigest();
  BodyDigest(const BodyDigest&) = delete;
  BodyDigest& operator=(const BodyDigest&) = delete;
  void update(const void* data, std::size_t size);
  BodyFacts finish();

 private:
  struct CtxFree {
    void operator()(EVP_MD_CTX* c) const;
  };
  BodyFacts facts_;
  std::unique_ptr<EVP_MD_CTX, CtxFree> md5_;
};

std::string md5_hex(const std::string& data);
std::string to_hex(const unsigned char* data, std::size_t size);

}  // namespace qv::bench
