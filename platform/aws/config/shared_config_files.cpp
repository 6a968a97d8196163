/*
 * Finds the shared AWS config and credentials files from the environment and loads them into
 * memory for the parser. A file that is absent or not regular is passed on as no text, while one
 * that is too large or fails to read ends the load. The raw texts may hold secrets, so they are
 * wiped once parsed or when the second read fails.
 */
#include <optional>
#include <string>

#include "base/file/stored_file.h"
#include "base/secure/wipe.h"
#include "platform/aws/config/shared_config.h"

namespace qv::aws {
namespace {

std::optional<std::string> from_env(const EnvLookup& env, std::string_view name, std::string_view fallback) {
  std::optional<std::string> path = env ? env(name) : std::nullopt;
  if (!path) path = std::string(fallback);
  if (path->empty()) return std::nullopt;
  if (path->starts_with("~/") || *path == "~") {
    if (auto home = env ? env("HOME") : std::nullopt; home && !home->empty()) {
      // Dropping only "~" keeps the slash: with HOME "/home/u", "~/.aws/config" becomes
      // "/home/u/.aws/config". Without a usable HOME the path keeps its "~".
      path = *home + path->substr(1);
    }
  }
  return path;
}

// Hand-kept files of a few KiB; the bound only stops a device or a runaway file.
constexpr std::size_t kMaxSharedConfigBytes = 16u << 20;

// nullopt when there is no regular file at the path. A link is followed: users keep these
// files in a dotfiles folder.
std::expected<std::optional<std::string>, ConfigError> read_file(const std::string& path) {
  auto text = file::read_stored_file(path, kMaxSharedConfigBytes, file::Links::Follow);
  if (text) return std::optional<std::string>(std::move(*text));
  switch (text.error().failure) {
    case file::StoredFileFailure::Missing:
    case file::StoredFileFailure::NotRegular:
      return std::nullopt;
    case file::StoredFileFailure::TooLarge:
    case file::StoredFileFailure::Io:
      break;
  }
  return std::unexpected(
      ConfigError{ConfigError::Kind::kUnreadable, path, 0, "the file cannot be read: " + text.error().text});
}

}  // namespace

SharedConfigFiles standard_config_files(const EnvLookup& env) {
  return {from_env(env, "AWS_CONFIG_FILE", "~/.aws/config"),
          from_env(env, "AWS_SHARED_CREDENTIALS_FILE", "~/.aws/credentials")};
}

std::expected<SharedConfig, ConfigError> load_shared_config(const SharedConfigFiles& files) {
  std::optional<std::string> config_text, credentials_text;
  if (files.config_file) {
    auto r = read_file(*files.config_file);
    if (!r) return std::unexpected(r.error());
    config_text = std::move(*r);
  }
  if (files.credentials_file) {
    auto r = read_file(*files.credentials_file);
    if (!r) {
      // The config text is already in memory at this point and would otherwise be freed with its
      // contents intact.
      if (config_text) secure::wipe(*config_text);
      return std::unexpected(r.error());
    }
    credentials_text = std::move(*r);
  }
  // The parser gets views into the two strings, so they must stay unwiped until it returns. The
  // result owns its strings and outlives them.
  auto merged =
      parse_shared_config(config_text ? std::optional<std::string_view>(*config_text) : std::nullopt,
                          credentials_text ? std::optional<std::string_view>(*credentials_text) : std::nullopt,
                          files.config_file.value_or(""), files.credentials_file.value_or(""));
  if (config_text) secure::wipe(*config_text);
  if (credentials_text) secure::wipe(*credentials_text);
  return merged;
}

}  // namespace qv::aws
