/*
 * Turns a JSON request into a checked list of bucket locations and puts it in place of the
 * account's old one. The readers check only the JSON shape; the content rules run later, in
 * set_manual_locations, which holds the registry's write lock while check_entry turns each input
 * into a ManualLocation. check_entry splits the pasted bucket text, applies the naming rules,
 * normalizes the prefix and compares the result with the entries accepted before it. Refusals name
 * the entry and field by index, so the caller can mark the right input. The save starts after the
 * lock is released.
 */
#include "core/accounts/edit/locations.h"

#include <algorithm>

#include "base/json/decode.h"
#include "base/text/unicode_space.h"
#include "core/accounts/model/add_account_ids.h"
#include "core/accounts/model/validators.h"
#include "core/accounts/registry/account_manager.h"
#include "core/accounts/registry/account_view.h"
#include "core/accounts/registry/accounts_file_writer.h"
#include "core/log/log.h"
#include "core/validate/request_fields.h"

namespace qv::accounts {
namespace {

constexpr std::string_view kLocationsTarget = "quorvane_core::accounts::manager";
constexpr std::size_t kMaxLocations = 100;
// Counted after normalize_location_prefix has added the closing slash, so the text itself may have
// at most 1023 bytes if it lacks one.
constexpr std::size_t kMaxPrefixBytes = 1024;

std::string location_field_path(std::size_t index, std::string_view name) {
  return "locations[" + std::to_string(index) + "]." + std::string(name);
}

CoreError location_invalid_input(std::string field, std::string_view message) {
  return CoreError::invalid_input(std::move(field), std::string(message));
}

// The shared validators do not know which list entry they are checking, so an InvalidInput keeps
// its message but gets the indexed path, such as locations[2].region. Errors of another kind pass
// through unchanged.
CoreError relabel_location_error(std::size_t index, std::string_view name, CoreError error) {
  if (const auto* invalid = error.get_if<errors::InvalidInput>())
    return location_invalid_input(location_field_path(index, name), invalid->message);
  return error;
}

struct BucketText {
  std::string bucket;
  // Set only when text follows the first slash; "logs" and "logs/" both leave it empty.
  std::optional<std::string> path;
};

std::expected<BucketText, CoreError> parse_location_bucket(std::size_t index, std::string_view text) {
  std::string_view rest = trim_unicode_space(text);
  if (rest.empty())
    return std::unexpected(location_invalid_input(location_field_path(index, "bucket"), "Enter the name of a bucket."));
  if (rest.starts_with("s3://")) {
    rest.remove_prefix(5);
  } else if (rest.starts_with("arn:")) {
    const std::size_t marker = rest.find(":s3:::");
    // In "arn:aws:s3:::logs" the marker is found at 7, so 13 characters go and "logs" remains. A
    // marker below 4 would overlap the "arn:" prefix itself. An ARN without a usable marker stays
    // whole and goes on to the bucket name checks.
    if (marker != std::string_view::npos && marker >= 4) rest.remove_prefix(marker + 6);
  }
  BucketText out;
  const std::size_t slash = rest.find('/');
  // Without a slash, find returns npos and substr takes the whole text.
  out.bucket = std::string(rest.substr(0, slash));
  if (slash != std::string_view::npos && slash + 1 < rest.size()) out.path = std::string(rest.substr(slash + 1));
  return out;
}

// Applied on top of validate_bucket_name, and only for accounts without a custom endpoint, because
// other S3-compatible services may allow names that AWS does not.
std::expected<void, CoreError> check_aws_bucket_name(std::size_t index, std::string_view name) {
  auto refuse = [&](std::string message) {
    return std::unexpected(location_invalid_input(location_field_path(index, "bucket"), message));
  };
  if (name.size() < 3 || name.size() > 63) return refuse("An S3 bucket name is 3 to 63 characters long.");
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!std::all_of(name.begin(), name.end(), [&](char c) { return lower_or_digit(c) || c == '.' || c == '-'; }))
    return refuse("An S3 bucket name may only contain lowercase letters, digits, '.' and '-'.");
  // The length check above guarantees a non-empty name, which front() and back() require.
  if (!lower_or_digit(name.front()) || !lower_or_digit(name.back()))
    return refuse("An S3 bucket name must start and end with a letter or a digit.");
  // Together with the check of the first and last character, this makes each dot-separated label
  // begin and end with a letter or digit.
  if (name.find("..") != std::string_view::npos || name.find(".-") != std::string_view::npos ||
      name.find("-.") != std::string_view::npos)
    return refuse("An S3 bucket name must not contain '..', '.-' or '-.'.");
  if (looks_like_ipv4(name)) return refuse("An S3 bucket name must not look like an IP address.");
  return {};
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a UTF-8 byte such as 0xC2 would be negative and pass for a control
    // character in the comparison below.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F are control characters too, and UTF-8 writes them as 0xC2 followed by 0x80
    // to 0x9F. The bound on i keeps a trailing 0xC2 from reading past the end.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
  }
  return false;
}

// Brings a prefix to one spelling: no leading slash and, unless empty, a closing one.
// "//photos/2024" becomes "photos/2024/", while "/" becomes empty, meaning no prefix. The
// duplicate check in check_entry relies on this.
std::expected<std::string, CoreError> normalize_location_prefix(std::size_t index, std::string_view text) {
  while (text.starts_with('/')) text.remove_prefix(1);
  if (text.empty()) return std::string();
  if (has_control_character(text))
    return std::unexpected(
        location_invalid_input(location_field_path(index, "prefix"), "A prefix must not contain control characters."));
  std::string prefix(text);
  if (!prefix.ends_with('/')) prefix += '/';
  if (prefix.size() > kMaxPrefixBytes) {
    return std::unexpected(location_invalid_input(
        location_field_path(index, "prefix"),
        "A prefix must be at most " + std::to_string(kMaxPrefixBytes) + " bytes when UTF-8 encoded."));
  }
  return prefix;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Checks the 8-4-4-4-12 layout and the digits in either case, but not the version or variant
// digits.
bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

// The forms a UUID reader takes: simple, hyphenated, braced and URN.
bool reads_as_uuid(std::string_view text) {
  if (text.size() == 32) return std::all_of(text.begin(), text.end(), is_hex);
  if (text.size() == 36) return is_hyphenated_uuid(text);
  // Two braces around the 36 characters of the hyphenated form.
  if (text.size() == 38) return text.front() == '{' && text.back() == '}' && is_hyphenated_uuid(text.substr(1, 36));
  // "urn:uuid:" takes 9 characters and the hyphenated form the other 36.
  if (text.size() == 45) return text.starts_with("urn:uuid:") && is_hyphenated_uuid(text.substr(9));
  return false;
}

// Checks one entry against the rules and against `accepted`, which holds only the entries before
// it, so of two clashing entries the later one is refused.
std::expected<ManualLocation, CoreError> check_entry(std::size_t index, const ManualLocationInput& input,
                                                     bool aws_names, const std::vector<ManualLocation>& accepted) {
  auto parsed = parse_location_bucket(index, input.bucket);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (auto valid = validate::validate_bucket_name(parsed->bucket); !valid)
    return std::unexpected(relabel_location_error(index, "bucket", std::move(valid.error())));
  if (aws_names) {
    if (auto valid = check_aws_bucket_name(index, parsed->bucket); !valid)
      return std::unexpected(std::move(valid.error()));
  }
  std::string_view prefix_text = input.prefix;
  if (parsed->path) {
    // A path in the bucket text and a separate prefix could contradict each other, so the entry is
    // refused rather than one of them silently dropped.
    if (!input.prefix.empty()) {
      return std::unexpected(location_invalid_input(
          location_field_path(index, "bucket"),
          "That path already names a prefix. Clear the prefix field, or paste the bucket name on its own."));
    }
    // This is a view into `parsed`, so parsed->path must stay untouched until the prefix has been
    // normalized.
    prefix_text = *parsed->path;
  }
  auto prefix = normalize_location_prefix(index, prefix_text);
  if (!prefix) return std::unexpected(std::move(prefix.error()));
  std::optional<std::string> region;
  // An empty region counts as none; otherwise the value returned by the validator is stored, not
  // the input.
  if (input.region && !input.region->empty()) {
    auto valid = validate_aws_region(*input.region);
    if (!valid) return std::unexpected(relabel_location_error(index, "region", std::move(valid.error())));
    region = std::move(*valid);
  }
  // Compares normalized values, so "photos" and "/photos/" in the same bucket clash. The region
  // plays no part: the same bucket and prefix with another region is still a duplicate.
  for (const ManualLocation& earlier : accepted) {
    if (earlier.bucket == parsed->bucket && earlier.prefix == *prefix) {
      return std::unexpected(location_invalid_input(location_field_path(index, "bucket"),
                                                    "That bucket and prefix are already in this account's locations."));
    }
  }
  std::string id;
  if (!input.location_id) {
    id = random_uuid_v4();
  } else {
    if (!reads_as_uuid(*input.location_id)) {
      return std::unexpected(
          location_invalid_input(location_field_path(index, "locationId"),
                                 "That is not a location id this app issued. Send null for a new location."));
    }
    for (const ManualLocation& earlier : accepted) {
      if (earlier.location_id == *input.location_id)
        return std::unexpected(
            location_invalid_input(location_field_path(index, "locationId"), "Two locations cannot share an id."));
    }
    id = *input.location_id;
  }
  return ManualLocation{std::move(id), std::move(parsed->bucket), std::move(*prefix), std::move(region)};
}

std::expected<ManualLocationInput, json::ReadError> read_location_input(const json::Value& v, const std::string& path) {
  if (!v.is_object())
    return std::unexpected(json::ReadError{path, "invalid type: expected struct ManualLocationInput"});
  ManualLocationInput input;
  json::ObjectReader r(v, path);
  r.optional("locationId", input.location_id).required("bucket", input.bucket);
  // The prefix may be left out and then stays empty. It is decoded only while the reader has met
  // no error, so an earlier error is the one reported.
  if (const json::Value* prefix = r.member("prefix"); prefix && r.ok()) {
    auto text = json::decode<std::string>(*prefix, r.path_of("prefix"));
    if (!text) return std::unexpected(text.error());
    input.prefix = std::move(*text);
  }
  r.optional("region", input.region);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return input;
}

}  // namespace

bool looks_like_ipv4(std::string_view name) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string_view part =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Three digits at most keep `value` at 999 or less, so the sum below cannot overflow.
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

std::expected<SetLocationsRequest, json::ReadError> read_set_locations_request(const json::Value& value,
                                                                               const std::string& path) {
  if (!value.is_object())
    return std::unexpected(json::ReadError{path, "invalid type: expected struct SetLocationsRequest"});
  SetLocationsRequest request;
  json::ObjectReader r(value, path);
  r.required("accountContextId", request.account_context_id);
  r.required("locations", request.locations, [](const json::Value& v, const std::string& p) {
    return json::decode_list<ManualLocationInput>(v, p, read_location_input);
  });
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return request;
}

boost::asio::awaitable<std::expected<std::vector<ManualLocation>, CoreError>> set_manual_locations(
    std::shared_ptr<AccountManager> manager, std::string account_context_id,
    std::vector<ManualLocationInput> locations) {
  std::vector<ManualLocation> accepted;
  {
    // Held to the end of this block, which keeps `it` valid and the account in place while the
    // entries are checked.
    auto write = co_await manager->registry_lock().write();
    if (!write) co_return std::unexpected(CoreError::internal("The account list is not available."));
    auto it = manager->registry().contexts.find(account_context_id);
    if (it == manager->registry().contexts.end()) {
      co_return std::unexpected(CoreError::unknown_account_context(
          account_context_id, "That account is not configured. Reload the account list."));
    }
    // No custom endpoint means AWS itself, whose stricter bucket names then apply.
    const bool aws_names = !it->second.definition.endpoint.has_value();
    if (locations.size() > kMaxLocations) {
      co_return std::unexpected(CoreError::invalid_input(
          "locations", "An account can hold at most " + std::to_string(kMaxLocations) + " locations."));
    }
    accepted.reserve(locations.size());
    for (std::size_t i = 0; i < locations.size(); ++i) {
      auto entry = check_entry(i, locations[i], aws_names, accepted);
      if (!entry) co_return std::unexpected(std::move(entry.error()));
      accepted.push_back(std::move(*entry));
    }
    // Reached only when every entry has passed. It is a copy because `accepted` is still needed
    // for the log and the result.
    it->second.definition.locations = accepted;
  }
  // The lock's block has ended, so other users of the registry are not held up while the save is
  // awaited.
  auto persist = persist_accounts(manager);
  if (auto persisted = co_await std::move(persist); !persisted) co_return std::unexpected(std::move(persisted.error()));
  QV_INFO(kLocationsTarget, "replaced an account's manual locations", log::field("context", account_context_id),
          log::field("count", accepted.size()));
  // The labels are built only when debug logging is on; the info line above carries just the
  // count.
  if (log::enabled(log::Level::Debug, kLocationsTarget)) {
    std::string labels = "[";
    for (const std::string& label : location_log_labels(accepted)) {
      if (labels.size() > 1) labels += ", ";
      labels += label;
    }
    labels += "]";
    QV_DEBUG(kLocationsTarget, "the account's manual locations", log::field("context", account_context_id),
             log::display("locations", labels));
  }
  co_return accepted;
}

}  // namespace qv::accounts
