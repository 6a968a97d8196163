/*
 * Checks whether a folder or bucket location may belong to a sync job. Paths are compared
 * component by component, both as given and as resolved through links, using the forms that
 * path_forms builds. The overlap checks compare a new or edited job with the stored ones in both
 * directions, while the check before a run looks only for jobs inside the one about to run.
 * Refusals come back as errors with text for the user, and nothing here changes the file system.
 */
#include "core/sync/jobs/folder_checks.h"

#include <algorithm>
#include <cerrno>

#include "base/text/utf8.h"
#include "core/log/log.h"

namespace qv::sync {
namespace {

constexpr std::string_view kFolderChecksTarget = "quorvane_core::sync::folder_checks";

// Lexically normal, without the empty last component a trailing separator leaves.
std::filesystem::path tidy(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  // "/a/b/" would otherwise end in an empty component and fail to match "/a/b/c" at that position.
  // The root has no relative part and stays as it is.
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

// True when one path's components are a prefix of the other's: equal, inside or containing.
bool overlaps(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ai = a.begin();
  auto bi = b.begin();
  for (; ai != a.end() && bi != b.end(); ++ai, ++bi) {
    // Whole components are compared, so "/a/b" overlaps "/a/b/c" but not "/a/bc".
    if (*ai != *bi) return false;
  }
  return true;
}

// True when `inner`'s components begin with all of `outer`'s: equal or inside.
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto ii = inner.begin();
  for (auto oi = outer.begin(); oi != outer.end(); ++oi, ++ii) {
    // Running out of inner components means that inner is the shorter path, so "/a" does not lie
    // within "/a/b".
    if (ii == inner.end() || *ii != *oi) return false;
  }
  return true;
}

bool any_form_within(const std::vector<std::filesystem::path>& forms_of_outer, const std::filesystem::path& inner) {
  for (const auto& inner_form : path_forms(inner)) {
    for (const auto& outer_form : forms_of_outer) {
      if (lies_within(tidy(inner_form), tidy(outer_form))) return true;
    }
  }
  return false;
}

CoreError reserved(const std::filesystem::path& path, std::string message) {
  return CoreError::path_rejected(transfer::path_text(path), PathRejectedReason::ReservedLocation, std::move(message));
}

// Two different context ids are the same account only if both are in the map with equal values; an
// id missing from it matches nothing but itself.
bool same_account(std::string_view a, std::string_view b, const AccountIdMap& ids) {
  if (a == b) return true;
  auto ia = ids.find(std::string(a));
  auto ib = ids.find(std::string(b));
  return ia != ids.end() && ib != ids.end() && ia->second == ib->second;
}

}  // namespace

// Returns the path as given and, if different, where it really leads. A path that does not exist
// yet is resolved through its nearest ancestor that does: for "/u/link/new/a" with link leading to
// "/data" and no "new" there, the walk stops at "/u/link" and adds "/data/new/a". A relative path
// with no resolvable part keeps only its given form.
std::vector<std::filesystem::path> path_forms(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> forms{path};
  const std::filesystem::path given = tidy(path);
  std::filesystem::path current = given;
  while (true) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(current, ec);
    if (!ec) {
      std::filesystem::path joined = resolved;
      // Puts back the components that the walk upwards took off.
      if (current != given) joined /= given.lexically_relative(current);
      if (tidy(joined) != given) forms.push_back(tidy(joined));
      return forms;
    }
    if (!current.has_relative_path()) return forms;
    std::filesystem::path parent = current.parent_path();
    if (parent == current || parent.empty()) return forms;
    current = std::move(parent);
  }
}

// One overlapping pair of forms is enough, so two paths that differ as text still conflict when
// links lead them to the same place.
bool paths_overlap(const std::vector<std::filesystem::path>& forms_of_a, const std::filesystem::path& b) {
  const std::vector<std::filesystem::path> forms_of_b = path_forms(b);
  for (const auto& a_form : forms_of_a) {
    for (const auto& b_form : forms_of_b) {
      if (overlaps(tidy(a_form), tidy(b_form))) return true;
    }
  }
  return false;
}

std::expected<void, CoreError> check_job_folder_overlap(const std::filesystem::path& folder,
                                                        const std::vector<StoredJob>& jobs,
                                                        std::optional<std::string_view> skip) {
  // Computed once before the loop, because building the forms queries the file system.
  const std::vector<std::filesystem::path> forms = path_forms(folder);
  for (const StoredJob& job : jobs) {
    // Leaves out the job being edited, which would otherwise conflict with its own stored folder.
    if (skip && job.job_id == *skip) continue;
    if (paths_overlap(forms, job.folder)) {
      return std::unexpected(reserved(folder,
                                      "Another sync job already covers that folder, or a folder inside it. Choose a "
                                      "folder outside it, or edit that job instead."));
    }
  }
  return {};
}

std::expected<void, CoreError> check_job_location_overlap(const JobLocation& candidate,
                                                          std::optional<std::string_view> skip,
                                                          const std::vector<StoredJob>& jobs,
                                                          const AccountIdMap& account_ids) {
  // Folders must not overlap whatever the account or bucket; the loop below compares bucket
  // locations only within one account and bucket.
  if (auto folder = check_job_folder_overlap(candidate.folder, jobs, skip); !folder) return folder;
  for (const StoredJob& job : jobs) {
    if (skip && job.job_id == *skip) continue;
    if (!same_account(job.account_context_id, candidate.account_context_id, account_ids)) continue;
    if (job.bucket != candidate.bucket) continue;
    // Prefixes are compared as plain text, in both directions: "photos/" conflicts with
    // "photos/2024/" but not with "videos/". An empty prefix covers the whole bucket and so
    // conflicts with every other job there.
    if (job.prefix.starts_with(candidate.prefix) || candidate.prefix.starts_with(job.prefix)) {
      return std::unexpected(CoreError::invalid_input(
          "prefix",
          "Another sync job already covers that location in the bucket. Choose a different prefix, or edit that job "
          "instead."));
    }
  }
  return {};
}

// Looks one way only: with jobs on "/data" and "/data/x", the first is refused because it holds
// the second's folder, while the second passes this check. Prefixes follow the same rule, so "a/"
// is refused beside "a/b/" but not the reverse.
std::expected<void, CoreError> check_run_holds_no_other_job(const StoredJob& job, const std::vector<StoredJob>& jobs) {
  const std::vector<std::filesystem::path> forms = path_forms(job.folder);
  for (const StoredJob& other : jobs) {
    if (other.job_id == job.job_id || !any_form_within(forms, other.folder)) continue;
    return std::unexpected(reserved(job.folder, "This sync job's folder, " + transfer::path_text(job.folder) +
                                                    ", is or holds the folder of another sync job, " +
                                                    transfer::path_text(other.folder) +
                                                    ". Edit or remove one of the two jobs, then run this one again."));
  }
  for (const StoredJob& other : jobs) {
    if (other.job_id == job.job_id || other.account_context_id != job.account_context_id) continue;
    if (other.bucket != job.bucket || !other.prefix.starts_with(job.prefix)) continue;
    return std::unexpected(CoreError::invalid_input(
        "prefix", "This sync job's place in the bucket, " + job.bucket + "/" + job.prefix +
                      ", is or holds that of another sync job, " + other.bucket + "/" + other.prefix +
                      ". Edit or remove one of the two jobs, then run this one again."));
  }
  return {};
}

std::vector<std::filesystem::path> folder_paths_to_check(const std::filesystem::path& data_dir,
                                                         const std::optional<std::filesystem::path>& config_dir) {
  std::vector<std::filesystem::path> dirs{data_dir};
  if (config_dir) dirs.push_back(*config_dir);
  return dirs;
}

std::expected<void, CoreError> validate_sync_folder(const std::filesystem::path& path,
                                                    const std::vector<std::filesystem::path>& own_dirs) {
  // Comes first because a path that is not valid text could not be saved, whatever it leads to.
  if (!is_valid_utf8(path.native())) {
    return std::unexpected(
        CoreError::path_rejected(transfer::path_text(path), PathRejectedReason::InvalidCharacter,
                                 "That folder's name cannot be saved. Choose a folder whose path is valid text."));
  }
  // Judged as given and where it leads through links, so a link into the data directory, or a
  // new folder below one, is refused like the directory itself.
  const std::vector<std::filesystem::path> forms = path_forms(path);
  for (const std::filesystem::path& form : forms) {
    // Testing each form also refuses a link that leads to the root. An empty path has no relative
    // part either and is refused here.
    if (!tidy(form).has_relative_path()) {
      return std::unexpected(reserved(path, "Choose a folder inside the drive rather than the whole drive."));
    }
  }
  for (const std::filesystem::path& dir : own_dirs) {
    // Overlap counts both ways, so a parent of an own directory is refused as well as a folder
    // inside it.
    if (paths_overlap(forms, dir)) {
      return std::unexpected(reserved(path, "That folder holds Quorvane's own data. Choose a different folder."));
    }
  }
  return {};
}

// The message promises that neither side has been changed, so this must pass before a run touches
// anything. A missing folder fails at canonical and is reported as unavailable rather than taken
// for an empty one.
std::expected<void, CoreError> preflight_sync_folder(const std::filesystem::path& folder) {
  std::string reason;
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(folder, ec);
  if (ec) {
    // The cases are tried in order: first that the path resolves, then that it resolves to itself,
    // then that it is a directory. A link anywhere along the path, not just at its end, makes the
    // second one fail.
    reason = "it could not be opened (" + ec.message() + ")";
  } else if (tidy(resolved) != tidy(folder)) {
    QV_WARN(kFolderChecksTarget, "a sync job's folder no longer resolves to the path it was granted; not following it",
            log::field("folder", transfer::path_text(folder)));
    reason = "it now points somewhere else. Quorvane will not follow it";
  } else if (!std::filesystem::is_directory(resolved, ec) || ec) {
    reason = "it is not a folder any more";
  } else {
    return {};
  }
  return std::unexpected(reserved(folder, "This sync job's folder is unavailable: " + reason +
                                              ". Nothing has been changed on either side, and the job will run again "
                                              "once the folder is back."));
}

std::expected<transfer::GrantEntry, CoreError> resolve_sync_folder_grant(
    const transfer::GrantTable& grants, const std::filesystem::path& data_dir,
    const std::optional<std::filesystem::path>& config_dir, std::string_view grant_id) {
  auto entry = transfer::resolve_grant(grants, grant_id, transfer::GrantAccess::Sync);
  if (!entry) return entry;
  // The folder is checked on each call, not just when the grant is made, since links along its
  // path can change in between.
  auto checked = validate_sync_folder(entry->path, folder_paths_to_check(data_dir, config_dir));
  if (!checked) return std::unexpected(std::move(checked.error()));
  return entry;
}

}  // namespace qv::sync
