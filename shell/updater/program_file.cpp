#include "shell/updater/program_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/file/unique_fd.h"

namespace qv::shell {
namespace {

// A script's first line is at most this long for the system to read it whole.
constexpr std::size_t kHeadBytes = 256;

std::string system_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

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

std::optional<std::filesystem::path> real_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::filesystem::path(resolved);
}

// $APPIMAGE resolved, when it is a regular file and the running program lies inside $APPDIR,
// where the image's own start-up mounted it.
std::optional<std::filesystem::path> own_appimage(const EnvLookup& env, const std::filesystem::path& running) {
  const auto image_name = env("APPIMAGE");
  const auto dir_name = env("APPDIR");
  if (!image_name || image_name->empty() || !dir_name || dir_name->empty()) return std::nullopt;
  const auto image = real_path(*image_name);
  const auto dir = real_path(*dir_name);
  if (!image || !dir) return std::nullopt;
  struct stat st {};
  if (::stat(image->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto inside = running.lexically_relative(*dir);
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  return image;
}

std::string temp_prefix(const std::filesystem::path& program) { return "." + program.filename().string() + ".update-"; }

// The name mkostemp gives: the prefix and six letters or digits.
bool is_temp_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) return false;
  for (char c : name.substr(prefix.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::filesystem::path folder_of(const std::filesystem::path& program) {
  return program.parent_path().empty() ? std::filesystem::path(".") : program.parent_path();
}

std::expected<void, std::string> check_program_runs(const std::filesystem::path& program, int depth);

// The first bytes of a file: enough for an ELF header or a script's first line.
std::expected<std::string, std::string> read_head(int fd) {
  char head[kHeadBytes] = {};
  ssize_t n = 0;
  do {
    n = ::pread(fd, head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(system_error("the program cannot be read"));
  return std::string(head, static_cast<std::size_t>(n));
}

// Class, byte order, type and machine of an ELF header: they must be this program's for the
// system to start it in its place.
std::expected<void, std::string> check_elf(std::string_view head) {
  if (head.size() < sizeof(Elf64_Ehdr)) return std::unexpected(std::string("the program's header is cut short"));
  const int self = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (self < 0) return {};  // nothing to compare with
  file::UniqueFd own(self);
  auto mine = read_head(own.get());
  if (!mine || mine->size() < sizeof(Elf64_Ehdr)) return {};
  Elf64_Ehdr theirs{}, ours{};
  std::memcpy(&theirs, head.data(), sizeof theirs);
  std::memcpy(&ours, mine->data(), sizeof ours);
  if (theirs.e_ident[EI_CLASS] != ours.e_ident[EI_CLASS] || theirs.e_ident[EI_DATA] != ours.e_ident[EI_DATA] ||
      theirs.e_machine != ours.e_machine) {
    return std::unexpected(std::string("the program is built for another kind of computer"));
  }
  if (theirs.e_type != ET_EXEC && theirs.e_type != ET_DYN) {
    return std::unexpected(std::string("the program is not an executable"));
  }
  return {};
}

// The interpreter a script's first line names: an absolute path to a file that can be run.
std::expected<void, std::string> check_script(std::string_view head, int depth) {
  const auto end = head.find('\n');
  if (end == std::string_view::npos) return std::unexpected(std::string("the program's first line is too long"));
  std::string_view line = head.substr(2, end - 2);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  const std::string interpreter(line.substr(0, line.find_first_of(" \t\r")));
  if (interpreter.empty() || interpreter.front() != '/') {
    return std::unexpected(std::string("the program does not name an interpreter by its full path"));
  }
  // The system follows a few scripts run by scripts; an interpreter that is one is judged the same way.
  if (depth >= 4) return std::unexpected(std::string("the program's interpreters nest too deeply"));
  if (auto runs = check_program_runs(interpreter, depth + 1); !runs) {
    return std::unexpected("its interpreter " + interpreter + " cannot be run (" + runs.error() + ")");
  }
  return {};
}

std::expected<void, std::string> check_program_runs(const std::filesystem::path& program, int depth) {
  const int raw = ::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (raw < 0) return std::unexpected(system_error("the program cannot be opened"));
  file::UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(std::string("the program is not a file"));
  if (::access(program.c_str(), X_OK) != 0) return std::unexpected(system_error("the program cannot be run"));
  auto head = read_head(fd.get());
  if (!head) return std::unexpected(head.error());
  if (head->starts_with("\x7f"
                        "ELF"))
    return check_elf(*head);
  if (head->starts_with("#!")) return check_script(*head, depth);
  return std::unexpected(std::string("the program is not in a form this system runs"));
}

}  // namespace

void remove_leftover_updates(const std::filesystem::path& program) {
  const std::string prefix = temp_prefix(program);
  std::error_code ec;
  std::filesystem::directory_iterator it(folder_of(program), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_temp_name(name, prefix)) continue;
    const int raw = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (raw < 0) continue;
    file::UniqueFd fd(raw);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // A writer holds its file locked until the rename; a killed one no longer does.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    (void)::unlink(it->path().c_str());
  }
}

std::expected<void, std::string> check_program_runs(const std::filesystem::path& program) {
  return check_program_runs(program, 0);
}

std::optional<std::filesystem::path> program_path_at_start(const EnvLookup& env, PackageType built) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  buffer[n] = '\0';
  const auto running = real_path(buffer);
  if (!running) return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n)));
  if (built == PackageType::AppImage) {
    if (auto image = own_appimage(env, *running)) return image;
  }
  return running;
}

std::expected<void, std::string> replace_program_file(const std::filesystem::path& program,
                                                      std::span<const std::byte> bytes) {
  struct stat old {};
  if (::stat(program.c_str(), &old) != 0) return std::unexpected(system_error("could not read the program's mode"));
  if (!S_ISREG(old.st_mode)) return std::unexpected(std::string("the program is not a regular file"));
  remove_leftover_updates(program);
  const std::filesystem::path folder = folder_of(program);
  std::string pattern = (folder / (temp_prefix(program) + "XXXXXX")).string();
  const int raw = ::mkostemp(pattern.data(), O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
  if (raw < 0) return std::unexpected(system_error("could not create the new program file"));
  file::UniqueFd fd(raw);
  TempFile temp(pattern);
  // Locked through its own descriptor until the rename, so that a clean-up never takes it.
  file::UniqueFd held(::open(pattern.c_str(), O_RDONLY | O_CLOEXEC));
  if (held.get() < 0 || ::flock(held.get(), LOCK_EX) != 0) {
    return std::unexpected(system_error("could not lock the new program file"));
  }
  if (!write_all(fd.get(), bytes)) return std::unexpected(system_error("could not write the new program file"));
  if (::fsync(fd.get()) != 0) return std::unexpected(system_error("could not flush the new program file"));
  if (::fchmod(fd.get(), old.st_mode & 07777) != 0)
    return std::unexpected(system_error("could not set the program's mode"));
  if (!fd.close()) return std::unexpected(system_error("could not close the new program file"));
  if (::rename(temp.path().c_str(), program.c_str()) != 0) {
    return std::unexpected(system_error("could not move the new program into place"));
  }
  temp.keep();
  // The rename is done; flushing the folder makes it last through a crash.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    file::UniqueFd dir_fd(dir);
    (void)::fsync(dir_fd.get());
  }
  return {};
}

}  // namespace qv::shell
