// Which shared AWS profile files the core reads; fixed when the core is built.
#pragma once

#include <optional>
#include <string>

namespace qv::accounts {

struct ProfileFilesChoice {
  enum class Kind {
    Standard,  // the AWS client's own config and credentials files (honours AWS_CONFIG_FILE ...)
    Paths,     // exactly the paths below; a path not given is not read
    Disabled,  // no file is read: there are no profiles
  };
  Kind kind = Kind::Standard;
  std::optional<std::string> config_file;
  std::optional<std::string> credentials_file;

  static ProfileFilesChoice standard() { return {}; }
  static ProfileFilesChoice disabled() { return {Kind::Disabled, std::nullopt, std::nullopt}; }
  static ProfileFilesChoice paths(std::optional<std::string> config, std::optional<std::string> credentials) {
    return {Kind::Paths, std::move(config), std::move(credentials)};
  }
};

}  // namespace qv::accounts
