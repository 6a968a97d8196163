// Counts the requests the benchmark server answers, by kind, so a benchmark can give each
// client's requests per file. Safe to use from every server thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::bench {

class RequestTally {
 public:
  // The target that reads the tally: not an S3 request, never counted or delayed. No bucket
  // name may begin with "_", so it stands for no bucket.
  static constexpr std::string_view kTarget = "/__requests";

  void count(std::string_view method, std::string_view target);
  // "requests=N HEAD=a GET=b ..." (kinds with a count only) since the last take; then zero.
  std::string take();

 private:
  enum Kind : std::size_t { kHead, kGet, kList, kPut, kPost, kDelete, kOther, kKinds };
  std::array<std::atomic<std::uint64_t>, kKinds> counts_{};
};

}  // namespace qv::bench
