/*
 * An install builds an updater, asks it what is offered, compares that with the verified release
 * and only then replaces the program; the first failure ends the chain. Details of most failures
 * go to standard error through say(), while the caller gets a CoreError in general wording.
 * Nothing carries over between installs, so each one checks the endpoint afresh.
 */
#include "shell/updater/shell_update_installer.h"

#include <unistd.h>

#include <string>
#include <string_view>

namespace qv::shell {
namespace {

// One whole line on standard error, outside the logger.
void say(std::string_view text) {
  std::string line = "updater: " + std::string(text) + "\n";
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    // write() may take only part of the line, so the loop sends the rest; an error or a zero
    // result drops the remainder.
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

boost::asio::awaitable<std::expected<void, CoreError>> ShellUpdateInstaller::install(
    const updater::VerifiedRelease& release, std::span<const std::byte> bytes) {
  // A null facility becomes an error value here, so one check below handles it and a failed build
  // alike.
  auto updater = facility_ ? facility_->build_updater()
                           : std::expected<FacilityUpdater, std::string>(std::unexpect, "no updater is registered");
  if (!updater) {
    say("could not build the plugin updater: " + updater.error());
    co_return std::unexpected(CoreError::internal("Could not prepare the update."));
  }
  auto offered = co_await updater->check();
  if (!offered) {
    say("plugin check failed: " + offered.error());
    co_return std::unexpected(CoreError::update_unavailable(UpdateUnavailableReason::CheckFailed,
                                                            "Could not confirm the update before installing."));
  }
  if (!*offered) {
    co_return std::unexpected(
        CoreError::update_verification_failed("The update server no longer offers this release."));
  }
  // The outer expected says whether the check worked and the optional inside whether a release is
  // offered, hence two dereferences.
  const updater::VerifiedRelease& plugin = **offered;
  // All three must match: the same version with a new signature is refused, because the bytes were
  // verified against the earlier one.
  if (plugin.version != release.version || plugin.url != release.url || plugin.signature != release.signature) {
    say("refusing install, plugin release " + plugin.version + " does not match the verified " + release.version);
    co_return std::unexpected(
        CoreError::update_verification_failed("The update offered has changed since it was verified. Check again."));
  }
  const auto installed = updater->install(bytes);
  if (!installed) {
    say("install failed: " + installed.error());
    co_return std::unexpected(CoreError::internal("The update could not be installed."));
  }
  co_return std::expected<void, CoreError>{};
}

std::expected<void, CoreError> ShellUpdateInstaller::relaunch() {
  if (!relaunch_) return std::unexpected(CoreError::internal("The program cannot be restarted."));
  return relaunch_();
}

}  // namespace qv::shell
