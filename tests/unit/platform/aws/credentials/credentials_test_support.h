// Helpers of the credentials tests: a made-up environment, temporary folders and files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "platform/aws/credentials/credentials_environment.h"
#include "platform/aws/credentials/credentials_provider.h"
#include "s3_test_support.h"

namespace qv::aws::test {

// A temporary folder removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-cred-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name, const std::string& text, bool executable = false) const {
    auto p = path_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    if (executable) ::chmod(p.c_str(), 0755);
    return p;
  }

 private:
  std::string path_;
};

using EnvMap = std::map<std::string, std::string, std::less<>>;

// An environment that sees only `vars` and the given home, with the test's HTTP client.
inline ProviderEnvironment fake_environment(EnvMap vars, std::string home, std::shared_ptr<http::HttpClient> http) {
  auto held = std::make_shared<const EnvMap>(std::move(vars));
  ProviderEnvironment e;
  e.env = [held](std::string_view name) -> std::optional<std::string> {
    auto it = held->find(name);
    if (it == held->end()) return std::nullopt;
    return it->second;
  };
  e.home = std::move(home);
  e.http = std::move(http);
  e.allow_loopback_http = true;
  return e;
}

inline const char* kind_name(CredentialsFailure::Kind k) {
  switch (k) {
    case CredentialsFailure::Kind::NotLoaded:
      return "NotLoaded";
    case CredentialsFailure::Kind::ProviderTimedOut:
      return "ProviderTimedOut";
    case CredentialsFailure::Kind::InvalidConfiguration:
      return "InvalidConfiguration";
    case CredentialsFailure::Kind::ProviderError:
      return "ProviderError";
    case CredentialsFailure::Kind::Unhandled:
      return "Unhandled";
  }
  return "?";
}

inline std::string describe(const CredentialsFailure& f) {
  std::string s = std::string(kind_name(f.kind)) + ": " + f.message;
  for (auto c = f.cause; c; c = c->next()) s += " <- " + c->describe();
  return s;
}

// Every text a failure carries: its message and the descriptions of its causes.
inline std::string all_text(const CredentialsFailure& f) {
  std::string s = f.message;
  for (auto c = f.cause; c; c = c->next()) s += "\n" + c->describe();
  return s;
}

}  // namespace qv::aws::test
