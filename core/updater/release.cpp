/*
 * Fetches the update manifest and its signature and returns a newer release, nothing when there is
 * none to offer, or an error. fetch_verified_release checks the signature over the received bytes
 * before parsing them, then compares the offered version with the caller's, finds the platform's
 * entry and checks that the bundle's signature names the same version. The bundle itself is not
 * downloaded; its address and signature text go back to the caller. parse_own_version reads the
 * running build's version from the same config.
 */
#include "core/updater/release.h"

#include <boost/asio/this_coro.hpp>

#include "base/text/unicode_space.h"
#include "base/text/utf8.h"
#include "base/time/rfc3339.h"
#include "core/log/log.h"
#include "core/updater/manifest.h"
#include "core/updater/update_http.h"
#include "core/updater/update_signature.h"

namespace qv::updater {
namespace {

constexpr std::string_view kReleaseTarget = "quorvane_core::updater";
// Release manifests may carry any offset.
constexpr datetime::Rfc3339Options kPubDateForm{
    .offsets = datetime::Rfc3339Options::Offsets::Extended, .lower_case = true, .leap_second = true};

// This is a view and not a copy, so the buffer has to outlive it.
std::string_view as_text(const UpdateBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.bytes().data()), bytes.size()};
}

}  // namespace

bool file_name_names_version(std::string_view file_name, std::string_view version) {
  // The underscores on both sides stop partial matches: 1.2.0 is found in app_1.2.0_x64 but not in
  // app_11.2.0_x64.
  return file_name.find("_" + std::string(version) + "_") != std::string_view::npos;
}

std::optional<std::int64_t> parse_pub_date_ms(const std::optional<std::string>& pub_date) {
  if (!pub_date) return std::nullopt;
  // A date that cannot be parsed gives the same empty result as no date, so it does not stop a
  // release.
  auto time = datetime::parse_rfc3339(trim_unicode_space(*pub_date), kPubDateForm);
  if (!time) return std::nullopt;
  // Truncated toward zero: an instant before 1970 with a part below a millisecond rounds up.
  const bool below_a_millisecond = time->nanos % 1'000'000 != 0;
  // Half a millisecond before 1970 is seconds -1 and nanos 999,500,000: -1000 + 999 + 1 gives 0,
  // where the plain sum would give -1.
  return time->seconds * 1000 + time->nanos / 1'000'000 + (time->seconds < 0 && below_a_millisecond ? 1 : 0);
}

std::expected<SemVer, CoreError> parse_own_version(const UpdaterConfig& config) {
  auto parsed = parse_semver(config.current_version);
  if (!parsed) {
    QV_ERROR(kReleaseTarget, "this build's own version is not valid semver", log::display("err", parsed.error()));
    return std::unexpected(CoreError::internal("This build's version number is unreadable."));
  }
  return std::move(*parsed);
}

boost::asio::awaitable<std::expected<std::optional<VerifiedRelease>, CoreError>> fetch_verified_release(
    const UpdaterConfig& config, const SemVer& current) {
  using Result = std::expected<std::optional<VerifiedRelease>, CoreError>;
  auto fail = [](CoreError error) { return Result(std::unexpect, std::move(error)); };
  auto unverified = [](std::string text) {
    return Result(std::unexpect, CoreError::update_verification_failed(std::move(text)));
  };

  auto clients = build_update_clients(config, co_await boost::asio::this_coro::executor);
  if (!clients) co_return fail(std::move(clients.error()));
  auto endpoint = check_update_url(config.endpoint, config.allow_http);
  if (!endpoint) co_return fail(std::move(endpoint.error()));
  auto manifest_bytes = co_await fetch_capped(*clients->manifest_client, *endpoint, "update manifest", kManifestCap);
  if (!manifest_bytes) co_return fail(std::move(manifest_bytes.error()));

  // The signature sits beside the manifest: the configured text with ".sig" after it, query and all.
  auto signature_address = check_update_url(config.endpoint + ".sig", config.allow_http);
  if (!signature_address) co_return fail(std::move(signature_address.error()));
  auto signature_bytes =
      co_await fetch_capped(*clients->manifest_client, *signature_address, "update signature", kManifestCap);
  // Whatever kept the signature from being fetched, the result is a failed verification, while an
  // error fetching the manifest is passed on as it is.
  if (!signature_bytes) {
    QV_ERROR(kReleaseTarget, "could not fetch the manifest signature",
             log::field("kind", core_error_kind_name(signature_bytes.error().kind())));
    co_return unverified("The update could not be verified: its signature is missing.");
  }
  const std::string_view signature_text = as_text(*signature_bytes);
  if (!is_valid_utf8(signature_text)) co_return unverified("The update signature is not valid text.");

  // No declarations inside if-statements here: g++ 12 destroys a coroutine's locals twice when
  // a co_return leaves one.
  auto verified = verify_update_signature(config.public_key, manifest_bytes->bytes(), signature_text);
  if (!verified) {
    QV_ERROR(kReleaseTarget, "update manifest signature check failed");
    co_return unverified(verified.error());
  }
  // Parsed from the same buffer the signature was checked over. Moving this ahead of the check
  // would let unsigned text decide the outcome.
  auto manifest = parse_manifest(as_text(*manifest_bytes));
  if (!manifest) {
    QV_ERROR(kReleaseTarget, "signed update manifest is not valid JSON", log::display("err", manifest.error()));
    co_return unverified("The update manifest could not be read.");
  }
  auto offered = parse_semver(trim_unicode_space(manifest->version));
  if (!offered) co_return unverified("The update manifest does not name a valid version.");
  // The parsed version's own text, not the manifest's spelling, serves for the file name test and
  // the result.
  const std::string offered_text = offered->text();

  // With 1.4.0 installed, 1.3.9 is an error, 1.4.0 means no update, 1.5.0-beta.1 is passed over
  // and 1.5.0 goes on. A build that is itself a pre-release goes on with the beta too.
  if (*offered < current) {
    QV_ERROR(kReleaseTarget, "refusing a downgrade", log::field("offered", offered_text),
             log::field("current", current.text()));
    co_return unverified("The update server offered an older version than the one installed.");
  }
  if (*offered == current) co_return Result(std::nullopt);
  if (!offered->pre.empty() && current.pre.empty()) {
    QV_INFO(kReleaseTarget, "ignoring a pre-release for a stable build", log::field("offered", offered_text));
    co_return Result(std::nullopt);
  }
  // Tested after the versions, so a build without a target still learns that it is up to date.
  if (!config.target) {
    co_return fail(CoreError::update_unavailable(UpdateUnavailableReason::CheckFailed,
                                                 "There are no updates published for this platform."));
  }
  auto platform = manifest->platforms.find(*config.target);
  if (platform == manifest->platforms.end()) {
    co_return fail(CoreError::update_unavailable(UpdateUnavailableReason::CheckFailed,
                                                 "Version " + offered_text + " has no download for this platform."));
  }
  // Decoded here for the file name it carries; the bundle's bytes are not at hand to check it
  // against. Without the name test, the signature of an older bundle could be listed under a newer
  // version.
  auto bundle_signature = decode_update_signature(platform->second.signature);
  if (!bundle_signature) co_return unverified(bundle_signature.error());
  auto file_name = trusted_comment_file_name(*bundle_signature);
  if (!file_name) co_return unverified("The update's signature does not name the file it signs.");
  if (!file_name_names_version(*file_name, offered_text)) {
    QV_ERROR(kReleaseTarget, "bundle signature names a different release than the manifest",
             log::field("offered", offered_text));
    co_return unverified("The update's signature was made for a different release.");
  }
  // Checked for acceptance alone: the result carries the address as the manifest spells it, not
  // this checked form.
  auto bundle_url = check_update_url(platform->second.url, config.allow_http);
  if (!bundle_url) co_return fail(std::move(bundle_url.error()));
  co_return Result(VerifiedRelease{offered_text, manifest->notes, parse_pub_date_ms(manifest->pub_date),
                                   platform->second.url, platform->second.signature});
}

}  // namespace qv::updater
