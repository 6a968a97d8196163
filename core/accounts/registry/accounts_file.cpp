/*
 * Turns the stored account list into AccountDef values and maps each way this can fail to an error
 * for the user. load_accounts_file reads the bytes through run_blocking and passes the outcome to
 * accounts_from_file_read, which calls parse_accounts_file and then judges the version. Parsing
 * goes top down, from the file object to each account and on to its endpoint, locations and
 * source, and carries a path along so that an error names its place. Repeated members are judged
 * last, because the names that count depend on the source each account turned out to have.
 */
#include "core/accounts/registry/accounts_file.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

#include "base/json/decode.h"
#include "base/json/strict_reader.h"
#include "core/blocking/blocking.h"
#include "core/log/log.h"
#include "core/store/file_io.h"

namespace qv::accounts {
namespace {

// The same string as the writer's kAccountsFileWriteTarget, so that loads and saves of the list
// log under one target.
constexpr std::string_view kAccountsFileTarget = "quorvane_core::accounts::config";

// Exactly 12 ASCII digits.
bool is_account_id(std::string_view text) {
  if (text.size() != 12) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::expected<EndpointConfig, json::ReadError> read_endpoint(const json::Value& v, const std::string& path) {
  if (!v.is_object()) return std::unexpected(json::ReadError{path, "expected an object"});
  EndpointConfig endpoint;
  json::ObjectReader r(v, path);
  r.required("url", endpoint.url).required("forcePathStyle", endpoint.force_path_style);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return endpoint;
}

std::expected<ManualLocation, json::ReadError> read_location(const json::Value& v, const std::string& path) {
  if (!v.is_object()) return std::unexpected(json::ReadError{path, "expected an object"});
  ManualLocation location;
  json::ObjectReader r(v, path);
  r.required("locationId", location.location_id)
      .required("bucket", location.bucket)
      .required("prefix", location.prefix)
      .optional("region", location.region);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return location;
}

// Takes the account's own reader, not a nested value: a source's members lie in the same object as
// "id" and "displayName", which is also how the writer's SourceMembers lays them out.
std::expected<SourceDef, json::ReadError> read_source(json::ObjectReader& r) {
  std::string name;
  r.required("source", name);
  // Checked before the name is compared; otherwise a missing or mistyped "source" would be
  // reported as an unknown credential source.
  if (!r.ok()) return std::unexpected(r.finish().error());
  // Turns any of the source structs into a SourceDef, but only once the reader confirms that the
  // required members were read, so a half-filled struct is not returned.
  auto finish = [&](SourceDef source) -> std::expected<SourceDef, json::ReadError> {
    if (!r.ok()) return std::unexpected(r.finish().error());
    return source;
  };
  if (name == "Profile") {
    ProfileSource s;
    r.required("profileName", s.profile_name);
    return finish(s);
  }
  if (name == "AccessKey") return finish(AccessKeySource{});
  if (name == "AssumeRole") {
    AssumeRoleSource s;
    r.required("sourceAccountContextId", s.source_account_context_id)
        .required("roleArn", s.role_arn)
        .required("roleSessionName", s.role_session_name)
        .required("durationSeconds", s.duration_seconds)
        .required("hasExternalId", s.has_external_id)
        .optional("mfaSerial", s.mfa_serial);
    return finish(s);
  }
  if (name == "Sso") {
    SsoSource s;
    r.required("startUrl", s.start_url)
        .required("ssoRegion", s.sso_region)
        .required("accountId", s.account_id)
        .required("roleName", s.role_name);
    return finish(s);
  }
  if (name == "Environment") return finish(EnvironmentSource{});
  // Names match exactly, so "profile" in lower case ends here. A new source needs a branch above,
  // its own names in is_defined_member and an overload in the writer's SourceMembers.
  return std::unexpected(json::ReadError{r.path_of("source"), "unknown credential source"});
}

// The names each record of the file defines; only these may not repeat. Keys the file's
// reader skips (unknown or set aside) may repeat, as in any other JSON reader of ours.
bool is_defined_member(const std::vector<AccountDef>& defs, const std::string& parent, std::string_view name) {
  using Names = std::initializer_list<std::string_view>;
  auto among = [&](Names names) { return std::find(names.begin(), names.end(), name) != names.end(); };
  // An empty parent path is the file's root object.
  if (parent.empty()) return among({"version", "accounts"});
  for (std::size_t i = 0; i < defs.size(); ++i) {
    const std::string entry = json::index_path("accounts", i);
    // This prefix test just skips accounts that cannot match; the exact path comparisons below
    // decide.
    if (!parent.starts_with(entry)) continue;
    if (parent == entry) {
      if (among({"id", "displayName", "region", "endpoint", "locations", "confirmedAccountId", "lastConnectedAt",
                 "source"}))
        return true;
      // What else counts depends on the source already parsed. A second "accountId" is a fault in
      // an Sso account, but in a Profile account that name is not defined and may repeat.
      switch (credential_source(defs[i].source)) {
        case CredentialSource::Profile:
          return among({"profileName"});
        case CredentialSource::AssumeRole:
          return among({"sourceAccountContextId", "roleArn", "roleSessionName", "durationSeconds", "hasExternalId",
                        "mfaSerial"});
        case CredentialSource::Sso:
          return among({"startUrl", "ssoRegion", "accountId", "roleName"});
        // AccessKey and Environment add no members of their own.
        default:
          return false;
      }
    }
    if (parent == json::member_path(entry, "endpoint")) return among({"url", "forcePathStyle"});
    for (std::size_t j = 0; j < defs[i].locations.size(); ++j) {
      if (parent == json::index_path(json::member_path(entry, "locations"), j))
        return among({"locationId", "bucket", "prefix", "region"});
    }
  }
  return false;
}

}  // namespace

// Required members, the endpoint, the locations and the source fail the account when they are
// wrong. "confirmedAccountId" and "lastConnectedAt" do not: a bad value is logged and left unset,
// so it cannot cost the user the whole list.
std::expected<AccountDef, json::ReadError> read_account_def(const json::Value& value, const std::string& path) {
  if (!value.is_object()) return std::unexpected(json::ReadError{path, "expected an object"});
  AccountDef def;
  json::ObjectReader r(value, path);
  r.required("id", def.id).required("displayName", def.display_name).optional("region", def.region);
  r.optional("endpoint", def.endpoint, read_endpoint);
  // An absent key leaves the list empty, which matches the writer: it omits "locations" when there
  // are none.
  if (const json::Value* locations = r.member("locations")) {
    auto list = json::decode_list<ManualLocation>(*locations, r.path_of("locations"), read_location);
    if (!list) return std::unexpected(list.error());
    def.locations = std::move(*list);
  }
  // Absent and null mean the same and pass silently. A value such as "12345", with 5 digits
  // instead of 12, is logged and dropped.
  if (const json::Value* confirmed = r.member("confirmedAccountId"); confirmed && !confirmed->is_null()) {
    if (confirmed->is_string() && is_account_id(confirmed->get_ref<const std::string&>())) {
      def.confirmed_account_id = confirmed->get<std::string>();
    } else {
      QV_WARN(kAccountsFileTarget, "a stored account's confirmed account ID is not valid; ignoring it");
    }
  }
  // The range is tested before the cast to a signed value. 9223372036854775807 is kept;
  // 9223372036854775808 fails the first test, is kept out of the second because it is unsigned,
  // and is logged as out of range. So are -5 and 1.5, while the text "5" is logged as not a
  // number.
  if (const json::Value* last = r.member("lastConnectedAt"); last && !last->is_null()) {
    if (last->is_number_unsigned() &&
        last->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      def.last_connected_at = static_cast<std::int64_t>(last->get<std::uint64_t>());
    } else if (last->is_number_integer() && !last->is_number_unsigned() && last->get<std::int64_t>() >= 0) {
      def.last_connected_at = last->get<std::int64_t>();
    } else if (last->is_number()) {
      QV_WARN(kAccountsFileTarget, "a stored account's last-connected time is out of range; ignoring");
    } else {
      QV_WARN(kAccountsFileTarget, "a stored account's last-connected time is not a number; ignoring it");
    }
  }
  // Faults the reader has gathered from the members above surface here, before the source is
  // looked at.
  if (!r.ok()) return std::unexpected(r.finish().error());
  auto source = read_source(r);
  if (!source) return std::unexpected(source.error());
  def.source = std::move(*source);
  return def;
}

std::expected<std::vector<AccountDef>, json::ReadError> read_account_defs(const json::Value& value,
                                                                          const std::string& path) {
  return json::decode_list<AccountDef>(value, path, read_account_def);
}

// Returns the version without judging it. A file that fails at any step yields no accounts at all,
// not the ones read so far.
std::expected<ParsedAccountsFile, json::ReadError> parse_accounts_file(std::string_view text) {
  auto read =
      json::parse_noting_repeats(text, std::numeric_limits<std::size_t>::max(), json::HugeNumbers::AsEmptyObject);
  if (!read) return std::unexpected(read.error());
  const json::Value* value = &read->value;
  if (!value->is_object()) return std::unexpected(json::ReadError{"", "expected an object"});
  ParsedAccountsFile file;
  json::ObjectReader r(*value);
  r.required("version", file.version);
  const json::Value* accounts = r.member("accounts");
  if (!r.ok()) return std::unexpected(r.finish().error());
  if (accounts == nullptr) return std::unexpected(json::ReadError{"accounts", "is required"});
  auto defs = read_account_defs(*accounts, "accounts");
  if (!defs) return std::unexpected(defs.error());
  file.accounts = std::move(*defs);
  // Must follow the assignment of file.accounts: is_defined_member looks up each account's source
  // and its number of locations there. With an empty list, only repeats of "version" and
  // "accounts" would be caught.
  for (const auto& again : read->repeated_members) {
    if (is_defined_member(file.accounts, again.parent, again.name))
      return std::unexpected(
          json::ReadError{json::member_path(again.parent, again.name), "member appears more than once"});
  }
  return file;
}

// Only a missing file counts as an empty list. Other failures have to stay errors, because a save
// writes whatever the registry holds over the file, and an empty registry would replace a list
// that merely could not be read.
std::expected<std::vector<AccountDef>, CoreError> accounts_from_file_read(
    const std::expected<std::string, IoError>& read) {
  if (!read) {
    if (read.error().code == std::errc::no_such_file_or_directory) return std::vector<AccountDef>{};
    // Differs from the case below in its log line only; the user sees the same message.
    if (is_too_large(read.error())) {
      QV_WARN(kAccountsFileTarget, "the account list was skipped for its size",
              log::display("error", read.error().text));
      return std::unexpected(CoreError::internal("The saved account list could not be read."));
    }
    QV_WARN(kAccountsFileTarget, "could not read the account list", log::display("error", read.error().text));
    return std::unexpected(CoreError::internal("The saved account list could not be read."));
  }
  auto parsed = parse_accounts_file(*read);
  if (!parsed) {
    QV_WARN(kAccountsFileTarget, "the account list is malformed", log::display("error", parsed.error().describe()));
    return std::unexpected(CoreError::internal("The saved account list is not readable by this version."));
  }
  // Versions below 2 pass. The test follows the full parse, so a version 2 file gets this message
  // if its accounts still decode; if they do not, the malformed case above answers first.
  if (parsed->version >= 2) {
    return std::unexpected(CoreError::internal("The saved account list was written by a newer version of Quorvane."));
  }
  return std::move(parsed->accounts);
}

// Takes `dir` by value, since the coroutine can be suspended after the caller's argument is gone.
// The task likewise carries its own copy of the full path.
boost::asio::awaitable<std::expected<std::vector<AccountDef>, CoreError>> load_accounts_file(
    std::filesystem::path dir) {
  // The task is a named local: g++ 12 destroys some temporaries of a co_await expression twice.
  auto read_file = [path = dir / kAccountsFileName] { return read_store_file(path, kMaxAccountsFileBytes); };
  auto read = co_await run_blocking(std::move(read_file));
  co_return accounts_from_file_read(read);
}

}  // namespace qv::accounts
