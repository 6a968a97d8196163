/*
 * Decides which paths a cycle handles and clears out state for paths that have dropped away. The
 * work list is the sorted union of the local scan, the remote listing and the baseline, and its
 * order matters because later lookups are binary searches. The cap check and the pruning both take
 * the finished list.
 */
#include "core/sync/cycle/cycle_work_list.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace qv::sync {
namespace {

bool on_list(const std::vector<std::string>& work, std::string_view path) {
  return std::binary_search(work.begin(), work.end(), path, std::less<>{});
}

}  // namespace

std::vector<std::string> build_work_list(const LocalScan& local, const RemoteListing& remote,
                                         const SyncBaseline& baseline) {
  std::vector<std::string> work;
  work.reserve(std::max({local.entries.size(), remote.entries.size(), baseline.entries().size()}));
  // The three are sorted by path already: merged, each path is copied once.
  auto l = local.entries.begin();
  auto r = remote.entries.begin();
  auto b = baseline.entries().begin();
  const auto l_end = local.entries.end();
  const auto r_end = remote.entries.end();
  const auto b_end = baseline.entries().end();
  for (;;) {
    // Each round takes the smallest path at the three heads, and a null stands for a source that
    // has run out. Local a and c, remote b and c, and baseline a give a, b, c.
    const std::string* least = nullptr;
    for (const std::string* path :
         {l != l_end ? &l->first : nullptr, r != r_end ? &r->first : nullptr, b != b_end ? &b->first : nullptr}) {
      if (path != nullptr && (least == nullptr || *path < *least)) least = path;
    }
    if (least == nullptr) break;
    const std::string& path = *least;
    // A left-out path is not added, but the heads below still move past it, or the loop would
    // never end.
    if (!local.left_out(path) && !remote.left_out(path)) work.push_back(path);
    if (l != l_end && l->first == path) ++l;
    if (r != r_end && r->first == path) ++r;
    if (b != b_end && b->first == path) ++b;
  }
  return work;
}

std::expected<void, CoreError> check_path_cap(const std::vector<std::string>& work, const SyncBaseline& baseline,
                                              const LocalScan& local) {
  std::size_t covered = std::max(work.size(), baseline.entries().size());
  // The flag alone forces a count one above the cap, so an over-cap scan fails whatever the list's
  // size. Exactly kMaxBaselineEntries paths still pass.
  if (local.over_cap) covered = std::max(covered, kMaxBaselineEntries + 1);
  if (covered <= kMaxBaselineEntries) return {};
  return std::unexpected(baseline_cap_error(covered));
}

void prune_to_work_list(const std::vector<std::string>& work, const LocalScan& local, const RemoteListing& remote,
                        RetryTable& retry, ReportedSet& reported) {
  retry.retain([&](const std::string& path) { return on_list(work, path); });
  // These views point into the problem lists of both scans, which outlive this call.
  std::set<std::string_view, std::less<>> problems;
  for (const auto* list : {&local.problems, &remote.problems}) {
    for (const NameProblem& problem : *list) problems.insert(problem.path);
  }
  // A pair whose path is neither on the list nor a current problem is forgotten, so write_once
  // will log it anew if it returns.
  std::erase_if(reported,
                [&](const auto& pair) { return !on_list(work, pair.second) && !problems.contains(pair.second); });
}

}  // namespace qv::sync
