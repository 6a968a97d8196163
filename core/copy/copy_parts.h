// The part loop both multipart copy routes share: the multipart upload's loop (parts started in
// ascending order, at most a limit in flight, each finished part journalled by the loop alone)
// with the copy's texts and its way of counting bytes.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "core/errors/core_error.h"
#include "core/transfer/journal/journal_format.h"
#include "core/transfer/upload/part_loop.h"
#include "core/transfer/upload/upload_part_plan.h"

namespace qv::transfer {

class TransferJournal;
struct TransferControl;
struct ProgressState;

// One part's work: (part number, first byte, length) -> the finished part.
using CopyPartTask = PartTask;

struct CopyPartLoop {
  const PartPlan& plan;
  std::uint64_t in_flight_limit = 1;
  bool count_finished_bytes = false;  // server-side parts; relayed parts count while they arrive
  std::string what;                   // "copy part" or "relay part", for the log
  TransferJournal& journal;
  TransferControl& control;
  ProgressState& progress;
  std::vector<JournalPart>& finished;  // in: parts already done; out: every finished part
};

// Success once every part of the plan is finished; otherwise the error that stopped it, after
// the parts still running were stopped.
boost::asio::awaitable<std::expected<void, CoreError>> run_copy_parts(CopyPartLoop& loop, CopyPartTask task);

}  // namespace qv::transfer
