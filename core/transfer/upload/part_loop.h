// The part loop of multipart uploads and multipart copies: parts started in ascending order,
// at most a limit in flight, each finished part journalled by the loop alone.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "core/errors/core_error.h"
#include "core/transfer/journal/journal_format.h"
#include "core/transfer/upload/upload_part_plan.h"

namespace qv::transfer {

class TransferJournal;
struct TransferControl;

// One part's work: (part number, first byte, length) -> the finished part.
using PartTask = std::function<boost::asio::awaitable<std::expected<JournalPart, CoreError>>(
    std::uint32_t, std::uint64_t, std::uint64_t)>;

// The loop's own failures in the words of the engine that runs it (an upload's parts, a copy's).
struct PartLoopTexts {
  std::string_view log_target;
  std::string_view task_failed_log;  // ERROR line when a part task itself failed
  std::string_view log_what;         // its `what` field; empty for none
  std::string_view part_failed;      // the Internal error's text then
  std::string_view invalid_part;     // the Internal error's text for a part number outside the plan
};

struct PartLoop {
  const PartPlan& plan;
  std::uint64_t in_flight_limit = 1;  // 0 counts as 1
  TransferJournal& journal;
  TransferControl& control;
  std::vector<JournalPart>& finished;  // in: parts already done; out: every finished part
  // Each part once it is journalled: the engines count their bytes differently.
  std::function<void(const JournalPart&)> on_journalled;
  PartLoopTexts texts;
};

// Success once every part of the plan is finished; otherwise the error that stopped it (the
// first part that failed, a journal write, a cancel), after the parts still running stopped.
boost::asio::awaitable<std::expected<void, CoreError>> run_part_loop(PartLoop& loop, PartTask task);

}  // namespace qv::transfer
