/*
 * Finds the two shared AWS files, reads them and hands their texts to the parser. The paths come
 * first, from the environment or from defaults under the home directory; load_shared_config then
 * reads each file that has a path, parses both together and wipes the texts. A file that does not
 * exist is no error and reaches the parser as nullopt, while one that cannot be read ends the
 * load.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "platform/aws/crypto.h"
#include "platform/aws/shared_config.h"

namespace qv::aws {
namespace {

// An unset variable gives the fallback, but one set to the empty string gives nullopt, so that
// file is not read at all.
std::optional<std::string> from_env(const EnvLookup& env, std::string_view name,
                                    std::string_view fallback) {
  std::optional<std::string> path = env ? env(name) : std::nullopt;
  if (!path) path = std::string(fallback);
  if (path->empty()) return std::nullopt;
  if (path->starts_with("~/") || *path == "~") {
    // With HOME=/home/u, "~/.aws/config" becomes "/home/u/.aws/config"; without a HOME the '~'
    // stays in the path as it is.
    if (auto home = env ? env("HOME") : std::nullopt; home && !home->empty()) {
      path = *home + path->substr(1);
    }
  }
  return path;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::unexpected<ConfigError> unreadable(const std::string& path, int err) {
  return std::unexpected(ConfigError{ConfigError::Kind::kUnreadable, path, 0,
                                     std::string("the file cannot be read: ") + std::strerror(err)});
}

// nullopt when there is no regular file at the path.
std::expected<std::optional<std::string>, ConfigError> read_file(const std::string& path) {
  // O_NONBLOCK so that a FIFO at the path cannot stall the open.
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return unreadable(path, errno);
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return unreadable(path, errno);
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = read(fd.get(), buf, sizeof buf);
    // A signal interrupted the read before it got data, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, as the wipes may change errno before the message is made.
      const int err = errno;
      wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buf), sizeof buf));
      wipe(text);
      return unreadable(path, err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buf), sizeof buf));
  return text;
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
      // The config text is already in memory, and this return skips the wipes below.
      if (config_text) wipe(*config_text);
      return std::unexpected(r.error());
    }
    credentials_text = std::move(*r);
  }
  // An empty file is passed as empty text, a missing one as nullopt; a known path is passed in
  // both cases.
  auto merged = parse_shared_config(
      config_text ? std::optional<std::string_view>(*config_text) : std::nullopt,
      credentials_text ? std::optional<std::string_view>(*credentials_text) : std::nullopt,
      files.config_file.value_or(""), files.credentials_file.value_or(""));
  if (config_text) wipe(*config_text);
  if (credentials_text) wipe(*credentials_text);
  return merged;
}

}  // namespace qv::aws
