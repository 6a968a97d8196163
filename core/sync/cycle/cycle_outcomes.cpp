/*
 * Turns plans, action results and name problems into changes to the cycle's state. Each entry
 * point visits a variant or walks a list, and most branches edit the baseline and retry table
 * before the counts, the clean mark and the log. Success drops the path's retry entry, while
 * errors go through fail_path. Standing conditions, which would come up again in each cycle, are
 * logged with write_once, and finished events with write_log.
 */
#include "core/sync/cycle/cycle_outcomes.h"

#include "core/log/log.h"

namespace qv::sync {
namespace {

// Joins several lambdas into one visitor by inheriting from them and pulling their call operators
// into one overload set. std::visit needs a match for each alternative, so a new outcome or plan
// without a branch does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

SyncLogEntry entry_for(SyncLogKind kind, std::string path) {
  SyncLogEntry entry;
  entry.kind = kind;
  entry.path = std::move(path);
  return entry;
}

// Anything other than a folder or a link falls to the last message, so a new entry kind would be
// described as a device, socket or pipe.
CoreError replaced_error(const std::string& path, transfer::EntryKind by) {
  switch (by) {
    case transfer::EntryKind::Folder:
      return CoreError::conflict(path,
                                 "A folder now stands where sync had this file, so sync left the folder and the "
                                 "object alone.");
    case transfer::EntryKind::Link:
      return CoreError::conflict(path,
                                 "A symbolic link now stands where sync had this file. Sync does not follow "
                                 "links, so it left the link and the object alone.");
    default:
      return CoreError::conflict(path,
                                 "A device, socket or pipe now stands where sync had this file, so sync left it "
                                 "and the object alone.");
  }
}

// The outcome is a local copy visited as an lvalue, which lets the branches move entries and
// strings out of it.
void apply_outcome(CycleState& state, const std::string& path, SyncActionOutcome outcome) {
  std::visit(Overloaded{
                 [&](outcomes::Transferred& done) {
                   forget_retry_entry(state.retry, path);
                   state.baseline.record(path, std::move(done.entry));
                   add_bytes(state.counts.bytes, done.bytes);
                   // Any log kind but Uploaded is counted and logged as a download.
                   const bool uploaded = done.log_kind == SyncLogKind::Uploaded;
                   add_count(uploaded ? state.counts.uploaded : state.counts.downloaded);
                   SyncLogEntry entry = entry_for(uploaded ? SyncLogKind::Uploaded : SyncLogKind::Downloaded, path);
                   entry.bytes = done.bytes;
                   state.write_log(std::move(entry));
                 },
                 [&](outcomes::Recorded& same) {
                   // No bytes moved, so the baseline is brought up to date without a count or a
                   // log entry.
                   forget_retry_entry(state.retry, path);
                   state.baseline.record(path, std::move(same.entry));
                 },
                 [&](outcomes::KeptBoth& both) {
                   forget_retry_entry(state.retry, path);
                   state.baseline.record(path, std::move(both.entry));
                   // The second file gets its own baseline entry under its own path, when the
                   // action supplied one.
                   if (both.copy) state.baseline.record(std::move(both.copy->path), std::move(both.copy->entry));
                   add_count(state.counts.conflicts);
                   add_bytes(state.counts.bytes, both.bytes);
                   // The path is settled and its retry entry is gone, yet a conflict still keeps
                   // the cycle from counting as clean.
                   state.clean = false;
                   SyncLogEntry entry = entry_for(SyncLogKind::Conflict, path);
                   entry.conflict_path = std::move(both.conflict_path);
                   entry.bytes = both.bytes;
                   state.write_log(std::move(entry));
                 },
                 [&](outcomes::SendAgain& again) {
                   state.clean = false;
                   // This comes before the error test, so the version already written is
                   // remembered even when the action also failed.
                   if (again.written) {
                     // Nothing recorded of the local side: the next cycle sees the file
                     // changed against the version just written and sends it again.
                     BaselineEntry written;
                     written.remote_etag = std::move(again.written->etag);
                     written.remote_size = again.written->size;
                     written.synced_at = state.started_at_ms;
                     state.baseline.record(path, std::move(written));
                   }
                   // With an error, fail_path does the recording and the retry entry is not
                   // dropped here. Without one, the path is simply noted as Retrying.
                   if (again.error) {
                     state.fail_path(path, std::move(*again.error));
                     return;
                   }
                   forget_retry_entry(state.retry, path);
                   state.write_log(entry_for(SyncLogKind::Retrying, path));
                 },
             },
             outcome);
}

}  // namespace

// Nothing and Act leave the state untouched, so passing an Act plan here loses the action without
// a sign.
void apply_path_plan(CycleState& state, const std::string& path, PathPlan plan) {
  std::visit(Overloaded{
                 [](plans::Nothing&) {},
                 [](plans::Act&) {},
                 [&](plans::ForgetEntry&) { state.baseline.forget(path); },
                 [&](plans::RefreshEntry& refresh) { state.baseline.record(path, std::move(refresh.entry)); },
                 [&](plans::Adopt& adopt) {
                   forget_retry_entry(state.retry, path);
                   // Stamped with the cycle's start, not the present time, so paths adopted in one
                   // cycle share one time.
                   adopt.entry.synced_at = state.started_at_ms;
                   state.baseline.record(path, std::move(adopt.entry));
                 },
                 [&](plans::Diverged&) {
                   // The clean mark is cleared in each cycle that finds the path diverged,
                   // although the log entry is written once.
                   state.clean = false;
                   state.write_once(entry_for(SyncLogKind::Diverged, path));
                 },
                 [&](plans::DeletedLocally&) { state.write_once(entry_for(SyncLogKind::DeletedLocally, path)); },
                 [&](plans::Replaced& replaced) {
                   // A replaced file counts as skipped and does not clear the clean mark. Its
                   // baseline entry is kept.
                   add_count(state.counts.skipped);
                   SyncLogEntry entry = entry_for(SyncLogKind::Skipped, path);
                   entry.error = replaced_error(path, replaced.by);
                   state.write_once(std::move(entry));
                 },
                 [&](plans::Fail& fail) { state.fail_path(path, std::move(fail.error)); },
             },
             plan);
}

void apply_action_result(CycleState& state, const std::string& path, ActionTaskResult result) {
  std::visit(Overloaded{
                 [&](SyncActionOutcome& outcome) { apply_outcome(state, path, std::move(outcome)); },
                 [&](CoreError& error) { state.fail_path(path, std::move(error)); },
                 [&](TaskNotFinished& lost) {
                   // A lost task says nothing about the path itself, so it bypasses fail_path: the
                   // failure is counted, but the path's baseline and retry entries stay as they
                   // were.
                   QV_ERROR(kCycleLogTarget, "a sync transfer task did not finish", log::display("err", lost.err));
                   add_count(state.counts.failed);
                   state.clean = false;
                 },
             },
             result);
}

void report_name_problems(CycleState& state, const std::vector<NameProblem>& walk,
                          const std::vector<NameProblem>& listing) {
  // The lists are visited by address so that the loop can tell below which one a problem came
  // from.
  for (const auto* problems : {&walk, &listing}) {
    for (const NameProblem& problem : *problems) {
      // An object the listing refused never comes down: that is a failed file, not a skipped one.
      if (problems == &listing) {
        add_count(state.counts.failed);
        state.clean = false;
      } else {
        add_count(state.counts.skipped);
      }
      // The log kind follows the type of problem, not the list: an object refused by the listing
      // counts as failed but is logged as Skipped or NameCollision. Counts rise in each cycle,
      // even when write_once stays silent.
      if (const auto* error = std::get_if<CoreError>(&problem.problem)) {
        SyncLogEntry entry = entry_for(SyncLogKind::Skipped, problem.path);
        entry.error = *error;
        state.write_once(std::move(entry));
      } else {
        SyncLogEntry entry = entry_for(SyncLogKind::NameCollision, problem.path);
        entry.conflict_path = std::get<NameCollision>(problem.problem).other;
        state.write_once(std::move(entry));
      }
    }
  }
}

}  // namespace qv::sync
