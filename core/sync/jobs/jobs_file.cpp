/*
 * Converts the text of the jobs file to StoredJob records and back, carrying keys it does not
 * recognise through the round trip. parse_jobs_file is all or nothing: one bad job or member fails
 * the whole text. newer_jobs_file_version looks at the version number alone, so it can answer for
 * a text whose other members the full parse would refuse. encode_jobs_file writes the known keys
 * in a fixed order and the kept ones after them. The functions share no state beyond the list of
 * known job keys.
 */
#include "core/sync/jobs/jobs_file.h"

#include <array>

#include "base/json/decode.h"
#include "base/json/strict_reader.h"
#include "base/json/writer.h"
#include "base/text/utf8.h"
#include "core/sync/jobs/sync_json.h"

namespace qv::sync {
namespace {

// Must name the same keys that read_job reads and encode_jobs_file writes. A known key left out
// here would also be kept as an extra, and put_extra would then overwrite the current value with
// the one loaded earlier.
constexpr std::array<std::string_view, 9> kJobKeys{"jobId",     "accountContextId", "bucket",  "prefix",   "folder",
                                                   "direction", "intervalSecs",     "enabled", "createdAt"};

KeptKeys unknown_members(const json::Value& object, std::span<const std::string_view> known) {
  KeptKeys kept;
  for (const auto& [name, value] : object.items()) {
    if (std::ranges::find(known, name) == known.end()) kept.emplace(name, value);
  }
  return kept;
}

std::expected<StoredJob, json::ReadError> read_job(const json::Value& value, const std::string& path) {
  if (!value.is_object()) return std::unexpected(json::ReadError{path, "expected an object"});
  StoredJob job;
  std::string folder;
  json::ObjectReader r(value, path);
  r.required("jobId", job.job_id)
      .required("accountContextId", job.account_context_id)
      .required("bucket", job.bucket)
      .required("prefix", job.prefix)
      .required("folder", folder)
      .required("direction", job.direction, decode_direction)
      .required("intervalSecs", job.interval_secs)
      .required("enabled", job.enabled)
      .required("createdAt", job.created_at);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  // Read as a string first, then turned into a path only once the whole job has been accepted.
  job.folder = std::filesystem::path(std::move(folder));
  job.extra = unknown_members(value, kJobKeys);
  return job;
}

// Call it after the known keys are set: assigning through [] appends a new name but replaces the
// value of one already there.
void put_extra(json::OrderedValue& object, const KeptKeys& extra) {
  for (const auto& [name, value] : extra) object[name] = json::OrderedValue(value);
}

}  // namespace

std::expected<JobsFile, json::ReadError> parse_jobs_file(std::string_view text) {
  auto parsed = json::parse_strict(text, json::ParseOptions{kMaxJobsFileBytes});
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected(json::ReadError{"", "expected an object"});
  JobsFile file;
  json::ObjectReader r(*parsed);
  // The number is only stored here, not compared with anything; telling a newer file apart is the
  // work of newer_jobs_file_version.
  r.required("version", file.version);
  // Without a "jobs" member the list stays empty and the text still parses. A list that fails to
  // decode hands its error to the reader, so finish() reports it like any other.
  if (const json::Value* jobs = r.member("jobs"); jobs != nullptr) {
    auto list = json::decode_list<StoredJob>(*jobs, "jobs", read_job);
    if (!list)
      r.fail(std::move(list.error()));
    else
      file.jobs = std::move(*list);
  }
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  static constexpr std::array<std::string_view, 2> kTopKeys{"version", "jobs"};
  file.extra = unknown_members(*parsed, kTopKeys);
  return file;
}

std::optional<std::uint64_t> newer_jobs_file_version(std::string_view text) {
  auto parsed = json::parse_strict(text, json::ParseOptions{kMaxJobsFileBytes, json::DuplicateMembers::KeepLast});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto version = parsed->find("version");
  if (version == parsed->end()) return std::nullopt;
  std::uint64_t number = 0;
  // The value may be held in unsigned or signed form, and both are accepted when not negative. So
  // 3 answers 3, while 1, -3, 2.5 and the string "3" answer none.
  if (version->is_number_unsigned())
    number = version->get<std::uint64_t>();
  else if (version->is_number_integer() && version->get<std::int64_t>() >= 0)
    number = version->get<std::uint64_t>();
  else
    return std::nullopt;
  if (number < 2) return std::nullopt;
  return number;
}

std::expected<std::string, std::string> encode_jobs_file(const std::vector<StoredJob>& jobs, const KeptKeys& extra) {
  json::OrderedValue root = json::OrderedValue::object();
  root["version"] = 1;
  json::OrderedValue list = json::OrderedValue::array();
  for (const StoredJob& job : jobs) {
    // One bad folder fails the whole encoding, so the caller gets either the complete text or an
    // error, never a list with a job left out.
    if (!is_valid_utf8(job.folder.native())) {
      return std::unexpected("the folder of sync job " + job.job_id + " is not valid UTF-8");
    }
    json::OrderedValue o = json::OrderedValue::object();
    o["jobId"] = job.job_id;
    o["accountContextId"] = job.account_context_id;
    o["bucket"] = job.bucket;
    o["prefix"] = job.prefix;
    o["folder"] = job.folder.native();
    o["direction"] = std::string(direction_name(job.direction));
    o["intervalSecs"] = job.interval_secs;
    o["enabled"] = job.enabled;
    o["createdAt"] = job.created_at;
    put_extra(o, job.extra);
    list.push_back(std::move(o));
  }
  root["jobs"] = std::move(list);
  put_extra(root, extra);
  std::string text = json::dump(root, 2);
  text += '\n';
  return text;
}

}  // namespace qv::sync
