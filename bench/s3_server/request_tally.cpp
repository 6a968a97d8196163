/*
 * Sorts requests into kinds by method and target and keeps counts, the number now held and its
 * peak in relaxed atomics, which suffices as no other data is published through them. Callers must
 * pair begin with end, or the held number drifts.
 */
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

void RequestTally::begin() {
  const std::uint64_t now = held_.fetch_add(1, std::memory_order_relaxed) + 1;
  std::uint64_t peak = peak_.load(std::memory_order_relaxed);
  // A failed exchange reloads `peak`, so the loop ends as soon as another thread has stored a
  // value at least as high.
  while (peak < now && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void RequestTally::end() { held_.fetch_sub(1, std::memory_order_relaxed); }

std::string RequestTally::take() {
  // Indexed by Kind, so the order must match the enum's.
  static constexpr std::array<std::string_view, kKinds> names = {"HEAD", "GET", "ListObjectsV2", "PUT",
                                                                 "POST", "DELETE", "other"};
  std::uint64_t total = 0;
  std::string kinds;
  for (std::size_t k = 0; k < kKinds; ++k) {
    const std::uint64_t n = counts_[k].exchange(0, std::memory_order_relaxed);
    total += n;
    if (n > 0) kinds += " " + std::string(names[k]) + "=" + std::to_string(n);
  }
  const std::uint64_t peak = peak_.exchange(held_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return "requests=" + std::to_string(total) + kinds + " peak=" + std::to_string(peak) + "\n";
}

}  // namespace qv::bench
