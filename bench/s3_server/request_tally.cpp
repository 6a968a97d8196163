#include "bench/s3_server/request_tally.h"

namespace qv::bench {

void RequestTally::count(std::string_view method, std::string_view target) {
  Kind kind = kOther;
  if (method == "HEAD") kind = kHead;
  else if (method == "GET") kind = target.find("list-type=2") != std::string_view::npos ? kList : kGet;
  else if (method == "PUT") kind = kPut;
  else if (method == "POST") kind = kPost;
  else if (method == "DELETE") kind = kDelete;
  counts_[kind].fetch_add(1, std::memory_order_relaxed);
}

std::string RequestTally::take() {
  static constexpr std::array<std::string_view, kKinds> names = {"HEAD", "GET", "ListObjectsV2", "PUT",
                                                                 "POST", "DELETE", "other"};
  std::uint64_t total = 0;
  std::string kinds;
  for (std::size_t k = 0; k < kKinds; ++k) {
    const std::uint64_t n = counts_[k].exchange(0, std::memory_order_relaxed);
    total += n;
    if (n > 0) kinds += " " + std::string(names[k]) + "=" + std::to_string(n);
  }
  return "requests=" + std::to_string(total) + kinds + "\n";
}

}  // namespace qv::bench
