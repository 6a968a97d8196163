/*
 * Saves the account list: encodes the definitions as JSON, writes the text to a temporary file
 * beside the target, renames that over the target, then tidies and flushes the directory.
 * write_accounts_file runs these file steps in order through run_blocking, and all but the tidying
 * go through an AccountsFileOps, with SystemFileOps as the default. A failure up to and including
 * the rename fails the save; later ones do not. The member and source names written here must stay
 * equal to those the readers in accounts_file.cpp expect.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/file/unique_fd.h"
#include "base/json/writer.h"
#include "core/accounts/registry/accounts_file.h"
#include "core/accounts/registry/accounts_file_writer.h"
#include "core/blocking/blocking.h"
#include "core/log/log.h"

namespace qv::accounts {
namespace {

constexpr std::string_view kAccountsFileWriteTarget = "quorvane_core::accounts::config";

class SystemFileOps final : public AccountsFileOps {
 public:
  // A directory that already exists is a success. The error_code overload reports failures as
  // values, so none of them leaves as a filesystem exception.
  std::expected<void, IoError> create_directories(const std::filesystem::path& dir) override {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(IoError{ec, ec.message()});
    return {};
  }

  std::expected<void, IoError> write_flushed(const std::filesystem::path& path, std::string_view bytes) override {
    // A crash's leftover at the name goes first; a link planted there is removed, not written through.
    if (auto removed = remove_leftover(path); !removed) return removed;
    return write_new_file(path, bytes, 0666, false);
  }

  std::expected<void, IoError> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    // Replaces an existing target in one step. Both names must be on one file system, which
    // write_accounts_file ensures by putting them in the same directory.
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(IoError::from_errno(errno));
    return {};
  }

  std::expected<void, IoError> flush_directory(const std::filesystem::path& dir) override {
    // A rename changes the directory, not the file, so flushing the file alone does not make the
    // new name durable. O_DIRECTORY makes the open fail if the path is something else.
    file::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno));
    if (::fsync(fd.get()) != 0) return std::unexpected(IoError::from_errno(errno));
    return {};
  }

  // Failures are dropped: this is clean-up after a save that already has an error to report.
  void remove(const std::filesystem::path& path) override {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

json::OrderedValue encode_location(const ManualLocation& location) {
  json::OrderedValue out = json::OrderedValue::object();
  out["locationId"] = location.location_id;
  out["bucket"] = location.bucket;
  out["prefix"] = location.prefix;
  out["region"] = json::nullable<json::OrderedValue>(location.region);
  return out;
}

// Adds the members of whichever source an account has to the account's own object, where
// read_source looks for them. It holds a reference, so it must not outlive that object. std::visit
// needs an overload for each alternative, so a new source without one does not compile.
struct SourceMembers {
  json::OrderedValue& out;
  void operator()(const ProfileSource& s) const {
    out["source"] = "Profile";
    out["profileName"] = s.profile_name;
  }
  void operator()(const AccessKeySource&) const { out["source"] = "AccessKey"; }
  void operator()(const AssumeRoleSource& s) const {
    out["source"] = "AssumeRole";
    out["sourceAccountContextId"] = s.source_account_context_id;
    out["roleArn"] = s.role_arn;
    out["roleSessionName"] = s.role_session_name;
    out["durationSeconds"] = s.duration_seconds;
    out["hasExternalId"] = s.has_external_id;
    out["mfaSerial"] = json::nullable<json::OrderedValue>(s.mfa_serial);
  }
  void operator()(const SsoSource& s) const {
    out["source"] = "Sso";
    out["startUrl"] = s.start_url;
    out["ssoRegion"] = s.sso_region;
    out["accountId"] = s.account_id;
    out["roleName"] = s.role_name;
  }
  void operator()(const EnvironmentSource&) const { out["source"] = "Environment"; }
};

// An absent region or endpoint is written as null, while empty locations, an unset confirmed ID
// and an unset time are left out altogether. read_account_def accepts these forms.
json::OrderedValue encode_account(const AccountDef& def) {
  json::OrderedValue out = json::OrderedValue::object();
  out["id"] = def.id;
  out["displayName"] = def.display_name;
  out["region"] = json::nullable<json::OrderedValue>(def.region);
  if (def.endpoint) {
    json::OrderedValue endpoint = json::OrderedValue::object();
    endpoint["url"] = def.endpoint->url;
    endpoint["forcePathStyle"] = def.endpoint->force_path_style;
    out["endpoint"] = std::move(endpoint);
  } else {
    out["endpoint"] = nullptr;
  }
  if (!def.locations.empty()) {
    json::OrderedValue locations = json::OrderedValue::array();
    for (const ManualLocation& location : def.locations) locations.push_back(encode_location(location));
    out["locations"] = std::move(locations);
  }
  if (def.confirmed_account_id) out["confirmedAccountId"] = *def.confirmed_account_id;
  if (def.last_connected_at) out["lastConnectedAt"] = *def.last_connected_at;
  std::visit(SourceMembers{out}, def.source);
  return out;
}

// The cause goes to the log alone; the caller gets a fixed message.
CoreError save_failed(const IoError& error) {
  QV_WARN(kAccountsFileWriteTarget, "could not write the account list", log::display("error", error.text));
  return CoreError::internal("The account list could not be saved.");
}

}  // namespace

std::shared_ptr<AccountsFileOps> system_accounts_file_ops() { return std::make_shared<SystemFileOps>(); }

std::string encode_accounts_file(const std::vector<AccountDef>& definitions) {
  json::OrderedValue file = json::OrderedValue::object();
  // accounts_from_file_read refuses 2 and above, so this number can only be raised together with
  // that check.
  file["version"] = 1;
  json::OrderedValue accounts = json::OrderedValue::array();
  for (const AccountDef& def : definitions) accounts.push_back(encode_account(def));
  file["accounts"] = std::move(accounts);
  return json::dump(file, 2);
}

bool is_accounts_temp_name(std::string_view name) {
  const std::string_view start = kAccountsFileName;
  constexpr std::string_view kEnd = ".tmp";
  // The length test comes first because the indexing and the subtraction below rely on it. The
  // fixed parts take 13 + 1 + 4 = 18 characters and a name must be longer, which rules out
  // "accounts.json..tmp"; all_of would accept its empty middle.
  if (name.size() <= start.size() + 1 + kEnd.size() || !name.starts_with(start) || name[start.size()] != '.' ||
      !name.ends_with(kEnd)) {
    return false;
  }
  // For "accounts.json.4217.tmp", 22 characters long, this takes 22 - 13 - 1 - 4 = 4 characters
  // from position 14: "4217".
  const std::string_view pid = name.substr(start.size() + 1, name.size() - start.size() - 1 - kEnd.size());
  return std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; });
}

// Processes running side by side get different names, but two saves in one process get the same
// one. is_accounts_temp_name must keep matching this form.
std::string accounts_temp_file_name() {
  return std::string(kAccountsFileName) + "." + std::to_string(::getpid()) + ".tmp";
}

// Arguments come by value and the tasks capture copies, so nothing depends on the caller's objects
// across a suspension. A null `ops` selects the real file system.
boost::asio::awaitable<std::expected<void, CoreError>> write_accounts_file(std::filesystem::path dir,
                                                                           std::vector<AccountDef> definitions,
                                                                           std::shared_ptr<AccountsFileOps> ops) {
  if (!ops) ops = system_accounts_file_ops();
  const std::string bytes = encode_accounts_file(definitions);

  // Each task is a named local: g++ 12 destroys some temporaries of a co_await expression twice.
  auto make_dir = [ops, dir] { return ops->create_directories(dir); };
  if (auto made = co_await run_blocking(std::move(make_dir)); !made) {
    QV_WARN(kAccountsFileWriteTarget, "could not create the app data directory",
            log::display("error", made.error().text));
    co_return std::unexpected(CoreError::internal("The app data directory could not be created."));
  }

  const std::filesystem::path target = dir / kAccountsFileName;
  const std::filesystem::path temp = dir / accounts_temp_file_name();
  // Reports success whatever happens, so the failure paths can ignore its result and return the
  // write or rename error. Each path that moves it returns at once, so it is used at most once.
  auto discard_temp = [ops, temp]() -> std::expected<void, IoError> {
    ops->remove(temp);
    return {};
  };

  auto write = [ops, temp, bytes] { return ops->write_flushed(temp, bytes); };
  if (auto written = co_await run_blocking(std::move(write)); !written) {
    co_await run_blocking(std::move(discard_temp));
    co_return std::unexpected(save_failed(written.error()));
  }
  // Only reached once the bytes are flushed. Renaming earlier could, after a power loss, leave the
  // final name on a file whose contents never reached the disk.
  auto move_over = [ops, temp, target] { return ops->rename(temp, target); };
  if (auto renamed = co_await run_blocking(std::move(move_over)); !renamed) {
    co_await run_blocking(std::move(discard_temp));
    co_return std::unexpected(save_failed(renamed.error()));
  }
  // Temporaries of saves that a crash cut short, this run's or another's, go with this one.
  auto tidy = [dir]() -> std::expected<std::size_t, IoError> {
    // Runs after the rename, when this save's own temporary no longer exists under a matching
    // name. The result is ignored, since a leftover does not affect the new list.
    return remove_leftovers_in(dir, is_accounts_temp_name);
  };
  co_await run_blocking(std::move(tidy));
  // The new list is in place; a failed directory flush only makes it less durable, and
  // reporting the save as failed would have callers undo a change the file already holds.
  auto flush_dir = [ops, dir] { return ops->flush_directory(dir); };
  if (auto flushed = co_await run_blocking(std::move(flush_dir)); !flushed) {
    QV_WARN(kAccountsFileWriteTarget, "could not flush the app data directory",
            log::display("error", flushed.error().text));
  }
  co_return std::expected<void, CoreError>{};
}

}  // namespace qv::accounts
