/*
 * Derives a download's temporary path from its journal name and recognises file names of that
 * shape.
 */
#include "core/transfer/journal/partial_file.h"

#include <string>

#include "base/text/ascii_case.h"

namespace qv::transfer {

std::expected<std::filesystem::path, CoreError> partial_file_path(const std::filesystem::path& destination,
                                                                  const JournalHeader& plan) {
  // A bare "a.bin" has no parent and "/" has no relative part, so both are refused.
  if (destination.empty() || !destination.has_relative_path() || !destination.has_parent_path()) {
    return std::unexpected(CoreError::internal("The download destination has no containing folder."));
  }
  std::string stem = journal_file_name(plan);
  // With the suffix gone, a 40-character stem is cut to 32.
  if (stem.ends_with(".jsonl")) stem.resize(stem.size() - 6);
  if (stem.size() > 32) stem.resize(32);
  return destination.parent_path() / (".qv-" + stem + ".part");
}

bool is_partial_download_name(std::string_view name) {
  constexpr std::string_view kHead = ".qv-";
  constexpr std::string_view kTail = ".part";
  // Keeps the subtraction below from wrapping on short names, where substr would throw;
  // ".qv-.part", exactly 9 bytes, passes.
  if (name.size() < kHead.size() + kTail.size()) return false;
  return ascii_iequals(name.substr(0, kHead.size()), kHead) &&
         ascii_iequals(name.substr(name.size() - kTail.size()), kTail);
}

}  // namespace qv::transfer
