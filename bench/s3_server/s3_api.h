// S3 operations of the benchmark server over its in-memory store, free of any HTTP library:
// a request head and the facts of its body in, a status, headers and a body (text, or a
// window of generated content) out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/s3_server/body_digest.h"
#include "bench/s3_server/generated_content.h"
#include "bench/s3_server/object_store.h"

namespace qv::bench {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RequestHead {
  std::string method;
  std::string target;  // path and query as sent
  HeaderList headers;  // names in lower case
  const std::string* header(std::string_view lower_name) const;
};

struct ApiResponse {
  unsigned status = 200;
  HeaderList headers;
  std::string body;
  // Set: the body is `length` bytes of generated content from `offset`, streamed.
  std::shared_ptr<const GenBlock> generated;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool head = false;  // HEAD: Content-Length describes a body that is not sent
};

class S3Api {
 public:
  S3Api(ObjectStore& store, GeneratedContent& content, bool real_md5)
      : store_(store), content_(content), real_md5_(real_md5) {}

  bool real_md5() const { return real_md5_; }
  // PUT bodies are only checksummed; the others (XML) are kept, up to this size.
  static bool keeps_body(const RequestHead& head) { return head.method != "PUT"; }
  static constexpr std::size_t kMaxKeptBody = 8 << 20;

  ApiResponse handle(const RequestHead& head, const BodyFacts& body);

  // An object of generated content, as the command line's pre-generated objects are made.
  StoredObject generated_object(const std::string& seed, std::uint64_t size);

 private:
  ObjectStore& store_;
  GeneratedContent& content_;
  bool real_md5_;
};

// The S3 error document and status.
ApiResponse s3_error(unsigned status, std::string_view code, std::string_view message,
                     std::string_view resource = {});

}  // namespace qv::bench
