#include "shell/updater/program_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace qv::shell {
namespace {

std::string system_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// A descriptor closed on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that a failing close is seen.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The temporary file, removed unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!kept_) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

bool write_all(int fd, std::span<const std::byte> bytes) {
  const auto* p = reinterpret_cast<const char*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> program_path_at_start(const EnvLookup& env) {
  if (auto appimage = env("APPIMAGE"); appimage && !appimage->empty()) return std::filesystem::path(*appimage);
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  buffer[n] = '\0';
  char resolved[PATH_MAX];
  if (::realpath(buffer, resolved) == nullptr) return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n)));
  return std::filesystem::path(resolved);
}

std::expected<void, std::string> replace_program_file(const std::filesystem::path& program,
                                                      std::span<const std::byte> bytes) {
  struct stat old {};
  if (::stat(program.c_str(), &old) != 0) return std::unexpected(system_error("could not read the program's mode"));
  if (!S_ISREG(old.st_mode)) return std::unexpected(std::string("the program is not a regular file"));
  const std::filesystem::path folder = program.parent_path().empty() ? "." : program.parent_path();
  std::string pattern = (folder / ("." + program.filename().string() + ".update-XXXXXX")).string();
  const int raw = ::mkostemp(pattern.data(), O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
  if (raw < 0) return std::unexpected(system_error("could not create the new program file"));
  Fd fd(raw);
  TempFile temp(pattern);
  if (!write_all(fd.get(), bytes)) return std::unexpected(system_error("could not write the new program file"));
  if (::fsync(fd.get()) != 0) return std::unexpected(system_error("could not flush the new program file"));
  if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return std::unexpected(system_error("could not set the program's mode"));
  if (!fd.close()) return std::unexpected(system_error("could not close the new program file"));
  if (::rename(temp.path().c_str(), program.c_str()) != 0) {
    return std::unexpected(system_error("could not move the new program into place"));
  }
  temp.keep();
  // The rename is done; flushing the folder makes it last through a crash.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    Fd dir_fd(dir);
    (void)::fsync(dir_fd.get());
  }
  return {};
}

}  // namespace qv::shell
