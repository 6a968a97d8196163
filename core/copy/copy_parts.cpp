#include "core/copy/copy_parts.h"

#include <string_view>

#include "core/transfer/control/progress_state.h"
#include "core/transfer/upload/part_loop.h"

namespace qv::transfer {

// The upload's loop with a copy's words; server-side parts are counted once they finish, relayed
// parts while their bytes arrive.
boost::asio::awaitable<std::expected<void, CoreError>> run_copy_parts(CopyPartLoop& loop, CopyPartTask task) {
  constexpr std::string_view kCopyPartsTarget = "quorvane_core::transfer::copy";
  ProgressState& progress = loop.progress;
  const bool count = loop.count_finished_bytes;
  PartLoop parts{loop.plan,
                 loop.in_flight_limit,
                 loop.journal,
                 loop.control,
                 loop.finished,
                 [&progress, count](const JournalPart& part) {
                   if (count) progress.add(part.bytes);
                 },
                 {kCopyPartsTarget, "a copy part task failed", loop.what, "A part of the copy could not be sent.",
                  "Invalid part number in the copy plan."}};
  auto op = run_part_loop(parts, std::move(task));
  co_return co_await std::move(op);
}

}  // namespace qv::transfer
