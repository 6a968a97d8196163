/*
 * Lets a test ask whether a file's data was synced. The fdatasync defined here stores the device
 * and inode behind each descriptor, and the query looks up the same pair for a path. Both share
 * one set under one mutex, so syncs may come from several threads.
 */
#include "synced_files.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <utility>

namespace qv::transfer::test {
namespace {

std::mutex& synced_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<std::pair<dev_t, ino_t>>& synced_files() {
  static std::set<std::pair<dev_t, ino_t>> files;
  return files;
}

}  // namespace

bool was_data_synced(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  std::lock_guard lock(synced_mutex());
  return synced_files().contains({st.st_dev, st.st_ino});
}

void forget_data_syncs() {
  std::lock_guard lock(synced_mutex());
  synced_files().clear();
}

}  // namespace qv::transfer::test

// Takes the place of the C library's for this test binary, notes the file and syncs it.
extern "C" int fdatasync(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    // The file is noted before the sync runs, so a sync that fails is noted as well.
    std::lock_guard lock(qv::transfer::test::synced_mutex());
    qv::transfer::test::synced_files().insert({st.st_dev, st.st_ino});
  }
  // The raw system call is needed because calling fdatasync by name would come straight back here.
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}
