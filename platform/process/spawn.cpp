/*
 * Starts a program with posix_spawn under a controlled set of descriptors and signal state.
 * spawn_program() builds the file actions and attributes from the options, each in a wrapper that
 * frees it on return, then hands them over with the argument list. Every step reports an errno
 * value, and the first failure ends the call as a std::error_code.
 */
#include "platform/process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cerrno>
#include <vector>

// The child gets this process's environment unchanged.
extern char** environ;

namespace qv::process {
namespace {

std::error_code errno_code(int code) { return {code, std::generic_category()}; }

// The file actions and attributes, destroyed on every path.
class FileActions {
 public:
  FileActions() : init_error_(posix_spawn_file_actions_init(&actions_)) {}
  ~FileActions() {
    // Only a successfully initialized object may be destroyed; callers must check init_error()
    // before using get().
    if (init_error_ == 0) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  int init_error() const { return init_error_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int init_error_;
};

class SpawnAttr {
 public:
  SpawnAttr() : init_error_(posix_spawnattr_init(&attr_)) {}
  ~SpawnAttr() {
    if (init_error_ == 0) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  int init_error() const { return init_error_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  int init_error_;
};

// The actions run in order: the standard descriptors are set before everything past them closes.
int add_file_actions(FileActions& actions, const SpawnOptions& options) {
  if (int e = actions.init_error()) return e;
  if (options.stdin_null) {
    if (int e = posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0)) return e;
  }
  if (options.stdout_fd) {
    // The copy on descriptor 1 stays open, while the original is closed by the last action if it
    // is 3 or higher.
    if (int e = posix_spawn_file_actions_adddup2(actions.get(), *options.stdout_fd, 1)) return e;
  }
  // A child that outlives this process (a browser) must not hold its locks or pipes.
  return posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
}

int set_attributes(SpawnAttr& attr, const SpawnOptions& options) {
  if (int e = attr.init_error()) return e;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals are inherited across exec, so the child is started with none
  // blocked and all at their default action.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (int e = posix_spawnattr_setsigmask(attr.get(), &none)) return e;
  if (int e = posix_spawnattr_setsigdefault(attr.get(), &all)) return e;
  if (options.own_process_group) {
    // Group 0 makes the child the leader of a new group whose id is its own pid, so signals sent
    // to this process's group do not reach it.
    if (int e = posix_spawnattr_setpgroup(attr.get(), 0)) return e;
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  // The setters above only store values; without its flag each would be ignored.
  return posix_spawnattr_setflags(attr.get(), flags);
}

}  // namespace

std::expected<pid_t, std::error_code> spawn_program(std::span<const std::string> argv, const SpawnOptions& options) {
  // argv[0] names the program, so an empty list has nothing to run.
  if (argv.empty()) return std::unexpected(errno_code(EINVAL));
  FileActions actions;
  if (int e = add_file_actions(actions, options)) return std::unexpected(errno_code(e));
  SpawnAttr attr;
  if (int e = set_attributes(attr, options)) return std::unexpected(errno_code(e));
  // posix_spawn takes char* but only reads the strings.
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  // The pointers borrow from argv's strings, which must stay unchanged until the spawn call
  // returns.
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  pid_t pid = 0;
  // The error is the return value, not errno. A name without a slash is searched for in PATH.
  if (int e = posix_spawnp(&pid, cargv[0], actions.get(), attr.get(), cargv.data(), environ)) {
    return std::unexpected(errno_code(e));
  }
  // Nothing here waits for the child; reaping it is left to the caller.
  return pid;
}

}  // namespace qv::process
