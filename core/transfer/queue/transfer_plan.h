// The plan a run fixes before it moves a byte; it is the header line of the run's journal.
#pragma once

#include <cstdint>
#include <optional>

#include "core/transfer/journal/journal_format.h"
#include "core/transfer/queue/transfer_engines.h"
#include "core/transfer/queue/transfer_view.h"
#include "core/transfer/upload/upload_job.h"

namespace qv::transfer {

inline constexpr std::uint64_t kCopyPartSizeViaThisComputer = 8ull << 20;
inline constexpr std::uint64_t kCopyPartSizeServerSide = 64ull << 20;

// Never fails: a size the part rule refuses keeps the default part size, and the engine meets
// the refusal itself.
JournalHeader plan_transfer(const TransferView& view, const TransferTarget& target,
                            const std::optional<SourceIdentity>& identity,
                            const std::optional<CopySourceHead>& copy_source);

// The part size of an upload plan of `size` bytes.
std::uint64_t upload_plan_part_size(std::uint64_t size);

}  // namespace qv::transfer
