// The shared AWS config and credentials files, merged into profiles.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::aws {

using ConfigProperties = std::map<std::string, std::string, std::less<>>;

// One section: plain properties, and blocks of sub-properties ("s3 =" then
// indented "key = value" lines). A key is in one of the two maps, not both.
// Values may be secret: they are wiped when the section goes away.
struct ConfigSection {
  ConfigProperties values;
  std::map<std::string, ConfigProperties, std::less<>> blocks;

  ConfigSection() = default;
  ConfigSection(const ConfigSection&) = default;
  ConfigSection(ConfigSection&&) noexcept = default;
  ConfigSection& operator=(const ConfigSection& other);
  ConfigSection& operator=(ConfigSection&& other) noexcept;
  ~ConfigSection();

  // Wipes and removes every value.
  void clear();

  // The plain value of a key, or null.
  const std::string* get(std::string_view key) const;
};

struct SharedConfig {
  std::map<std::string, ConfigSection, std::less<>> profiles;
  std::map<std::string, ConfigSection, std::less<>> sso_sessions;

  // Sorted by bytes.
  std::vector<std::string> profile_names() const;
  const ConfigSection* profile(std::string_view name) const;
};

struct ConfigError {
  enum class Kind { kUnreadable, kMalformed };
  Kind kind;
  std::string path;
  std::size_t line = 0;  // 1-based; 0 when the fault is not on one line
  std::string reason;    // never quotes the file's text

  // "path:line: reason"
  std::string to_string() const;
};

// Which files to read; an absent path is not read.
struct SharedConfigFiles {
  std::optional<std::string> config_file;
  std::optional<std::string> credentials_file;
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// AWS_CONFIG_FILE and AWS_SHARED_CREDENTIALS_FILE, else ~/.aws/config and
// ~/.aws/credentials; a leading "~/" is expanded with HOME. A variable set to
// the empty string means that file is not read.
SharedConfigFiles standard_config_files(const EnvLookup& env);

// Reads and merges both files. A missing file, or a path that is not a
// regular file, counts as empty; an unreadable or malformed file fails.
std::expected<SharedConfig, ConfigError> load_shared_config(const SharedConfigFiles& files);

// The same from file contents already in memory (path only names errors).
std::expected<SharedConfig, ConfigError> parse_shared_config(std::optional<std::string_view> config_text,
                                                             std::optional<std::string_view> credentials_text,
                                                             std::string_view config_path = "config",
                                                             std::string_view credentials_path = "credentials");

}  // namespace qv::aws
