/*
 * Ties a sync job to the AWS account it first ran against. load_job_identity reads the job's
 * identity.json into a JobIdentity, and confirm_job_identity then compares that record with the
 * account now in use, so the load has to come first. A job with no recorded account takes on the
 * current one and writes it down; a different account, or a file that could not be read, is
 * refused with an account mismatch.
 */
#include "core/sync/state/job_identity.h"

#include <cassert>

#include "base/async/runtime_thread.h"
#include "base/json/decode.h"
#include "base/json/stream_writer.h"
#include "base/json/strict_reader.h"
#include "core/log/log.h"
#include "core/store/file_io.h"
#include "core/store/store_writer.h"
#include "core/transfer/grants/grants.h"

namespace qv::sync {
namespace {

constexpr std::string_view kIdentityTarget = "quorvane_core::sync::identity";

void warn_malformed(const std::string& err, const std::filesystem::path& path) {
  QV_WARN(kIdentityTarget, "a sync job's identity file is malformed; nothing is recorded", log::display("err", err),
          log::field("path", transfer::path_text(path)));
}

}  // namespace

JobIdentity load_job_identity(const std::filesystem::path& job_dir) {
  assert(!async::on_runtime_thread());
  JobIdentity identity;
  identity.path = job_dir / "identity.json";
  auto bytes = read_store_file(identity.path, kMaxIdentityFileBytes);
  if (!bytes) {
    // No file means a job that has not been confirmed yet, so the record is returned empty and
    // without a warning.
    if (bytes.error().code == std::errc::no_such_file_or_directory) return identity;
    // A record that is there but cannot be read may name another account: never taken as none.
    QV_WARN(kIdentityTarget,
            is_too_large(bytes.error()) ? "a sync job's identity was skipped for its size; the job waits"
                                        : "cannot read a sync job's identity; the job waits",
            log::display("err", bytes.error().text), log::field("path", transfer::path_text(identity.path)));
    // Turns the next confirm_job_identity that is given an account id into an error, which keeps
    // the file from being overwritten.
    identity.unreadable = true;
    return identity;
  }
  auto parsed = json::parse_strict(*bytes, json::ParseOptions{kMaxIdentityFileBytes});
  if (!parsed || !parsed->is_object()) {
    warn_malformed(parsed ? "expected an object" : parsed.error().describe(), identity.path);
    return identity;
  }
  std::uint32_t version = 0;
  std::optional<std::string> confirmed;
  json::ObjectReader r(*parsed);
  r.required("version", version).optional("confirmedAccountId", confirmed);
  if (auto done = r.finish(); !done) {
    warn_malformed(done.error().describe(), identity.path);
    return identity;
  }
  identity.confirmed_account_id = std::move(confirmed);
  // Members this build does not know are kept so that confirm_job_identity can write them back.
  for (const auto& [name, value] : parsed->items()) {
    if (name != "version" && name != "confirmedAccountId") identity.extra.emplace(name, value);
  }
  return identity;
}

std::expected<void, CoreError> confirm_job_identity(JobIdentity& identity,
                                                    const std::optional<std::string>& current_account_id) {
  // Without a current id there is nothing to compare or to record, and the file is left alone.
  if (!current_account_id) return {};
  if (identity.unreadable) {
    return std::unexpected(CoreError::account_mismatch(
        "", *current_account_id,
        "This sync job's record of the AWS account it was set up for (identity.json in its folder) cannot be read, "
        "so it does not run. Make that file readable again, or remove the job and create it again."));
  }
  if (identity.confirmed_account_id) {
    // The usual case after the first run: the ids are equal and nothing is written.
    if (*identity.confirmed_account_id == *current_account_id) return {};
    return std::unexpected(CoreError::account_mismatch(
        *identity.confirmed_account_id, *current_account_id,
        "This sync job was set up for a different AWS account than the one its account now signs in to. Check the "
        "account's credentials, or remove the job and create it again for the account you want."));
  }
  // Set before the write, so a later call on the same object compares against this id even if the
  // file could not be replaced.
  identity.confirmed_account_id = current_account_id;
  std::string text;
  json::StreamWriter w(text);
  w.begin_object().member("version", 1).member("confirmedAccountId", *current_account_id);
  // The load left "version" and "confirmedAccountId" out of `extra`, so neither name is written
  // twice.
  for (const auto& [name, value] : identity.extra) w.key(name).raw(json::dump(value));
  w.end_object();
  text += '\n';
  // Asserted only here, as the returns above do not touch the disk.
  assert(!async::on_runtime_thread());
  if (auto written = write_file_atomically(identity.path, identity.path.parent_path() / "identity.json.new", text);
      !written) {
    // A failed write is logged but does not stop the job. The file stays without this id, so a
    // later load that finds none recorded leads to another attempt.
    QV_WARN(kIdentityTarget, "could not record which AWS account a sync job ran against",
            log::display("err", written.error().text), log::field("path", transfer::path_text(identity.path)));
  }
  return {};
}

}  // namespace qv::sync
