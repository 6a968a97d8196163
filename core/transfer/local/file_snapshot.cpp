/*
 * Copies size, inode, device and modification time from a stat result into a snapshot.
 */
#include "core/transfer/local/file_snapshot.h"

#include <limits>

namespace qv::transfer {

SourceSnapshot snapshot_of(const struct stat& st) {
  SourceSnapshot s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.file_id = static_cast<std::uint64_t>(st.st_ino);
  s.device = static_cast<std::uint64_t>(st.st_dev);
  constexpr std::int64_t kNano = 1'000'000'000;
  const std::int64_t sec = st.st_mtim.tv_sec;
  const std::int64_t nsec = st.st_mtim.tv_nsec;
  // The limit is divided rather than the seconds multiplied, so the check itself cannot overflow;
  // otherwise the time stays unset.
  if (sec >= 0 && nsec >= 0 && nsec < kNano && sec <= (std::numeric_limits<std::int64_t>::max() - nsec) / kNano)
    s.modified_nanos = sec * kNano + nsec;
  return s;
}

}  // namespace qv::transfer
