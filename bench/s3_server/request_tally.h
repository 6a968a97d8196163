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
  // A counted request held from its arrival until its answer is written (or the connection
  // fails), so the tally shows how many a client really kept in flight at once.
  void begin();
  void end();
  // "requests=N HEAD=a GET=b ... peak=P" (kinds with a count only; P the most requests held at
  // once) since the last take; then zero, the peak back to those held now.
  std::string take();

 private:
  enum Kind : std::size_t { kHead, kGet, kList, kPut, kPost, kDelete, kOther, kKinds };
  std::array<std::atomic<std::uint64_t>, kKinds> counts_{};
  std::atomic<std::uint64_t> held_{0};
  std::atomic<std::uint64_t> peak_{0};
};

}  // namespace qv::bench
