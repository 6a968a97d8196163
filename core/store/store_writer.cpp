#include "core/store/store_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "base/file/unique_fd.h"

namespace qv {
namespace {

std::expected<void, IoError> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0)
      return std::unexpected(IoError{std::make_error_code(std::errc::io_error), "failed to write whole buffer"});
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// "<temp>.<16 hex digits>": a name nobody can plant a link at ahead of time.
std::optional<std::filesystem::path> random_temp_name(const std::filesystem::path& temp) {
  std::array<unsigned char, 8> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  constexpr char kHex[] = "0123456789abcdef";
  std::string suffix = ".";
  for (unsigned char byte : bytes) {
    suffix += kHex[byte >> 4];
    suffix += kHex[byte & 0x0f];
  }
  std::filesystem::path out = temp;
  out += suffix;
  return out;
}

bool has_no_parent(const std::filesystem::path& target) {
  return target.empty() || (target.has_root_path() && target.relative_path().empty());
}

}  // namespace

std::size_t remove_leftovers_in(const std::filesystem::path& dir,
                                const std::function<bool(std::string_view)>& is_leftover) {
  file::UniqueFd held(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (held.get() < 0) return 0;
  // The listing goes through its own descriptor; removals go through the held one.
  const int listed = ::dup(held.get());
  if (listed < 0) return 0;
  DIR* stream = ::fdopendir(listed);
  if (stream == nullptr) {
    ::close(listed);
    return 0;
  }
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(stream)) {
    if (is_leftover(entry->d_name)) found.emplace_back(entry->d_name);
  }
  ::closedir(stream);
  std::size_t removed = 0;
  for (const std::string& name : found) {
    struct stat st {};
    if (::fstatat(held.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(held.get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

bool is_random_temp_name(std::string_view name, std::string_view base) {
  constexpr std::size_t kDigits = 16;
  if (name.size() != base.size() + 1 + kDigits || !name.starts_with(base) || name[base.size()] != '.') return false;
  for (char c : name.substr(base.size() + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::expected<void, IoError> remove_leftover(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::from_errno(errno));
  return {};
}

std::expected<void, IoError> write_new_file(const std::filesystem::path& path, std::string_view content, mode_t mode,
                                            bool exact_mode) {
  file::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno));
  auto fail = [&](IoError error) -> std::unexpected<IoError> {
    fd.reset();
    ::unlink(path.c_str());  // best effort; the step's own error is the one reported
    return std::unexpected(std::move(error));
  };
  while (exact_mode && ::fchmod(fd.get(), mode) != 0) {
    if (errno != EINTR) return fail(IoError::from_errno(errno));
  }
  if (auto written = write_all(fd.get(), content); !written) return fail(std::move(written.error()));
  if (::fsync(fd.get()) != 0) return fail(IoError::from_errno(errno));
  const int closed = ::close(fd.release());
  if (closed != 0) return fail(IoError::from_errno(errno));
  return {};
}

std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target,
                                                   const std::filesystem::path& temp_name, std::string_view content) {
  if (has_no_parent(target)) {
    return std::unexpected(
        IoError{std::make_error_code(std::errc::invalid_argument), "a store path must have a parent directory"});
  }
  std::filesystem::path parent = target.parent_path();
  if (parent.empty()) parent = ".";  // a bare file name lives in the working directory

  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(IoError{ec, ec.message()});

  // A leftover of an earlier crash at the plain name goes.
  if (auto removed = remove_leftover(temp_name); !removed) return removed;
  // The store may hold account or job details: owner-only whatever the umask. A random name
  // already taken is drawn again, a few times.
  constexpr int kTries = 8;
  std::optional<std::filesystem::path> temp;
  for (int i = 0; i < kTries && !temp; ++i) {
    auto name = random_temp_name(temp_name);
    if (!name) return std::unexpected(IoError{std::make_error_code(std::errc::io_error), "the random source failed"});
    auto written = write_new_file(*name, content, 0600, true);
    if (written) {
      temp = std::move(name);
    } else if (written.error().code != std::errc::file_exists) {
      return written;
    }
  }
  if (!temp) return std::unexpected(IoError::from_errno(EEXIST));

  if (::rename(temp->c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp->c_str());
    return std::unexpected(IoError::from_errno(err));
  }

  // What earlier writes cut short by a crash left under other random names goes now.
  const std::string base = temp_name.filename().native();
  remove_leftovers_in(parent, [&base](std::string_view name) { return is_random_temp_name(name, base); });

  // Makes the rename durable; the replacement has happened either way, so failures are ignored.
  file::UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace qv
