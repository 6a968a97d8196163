// Which files had their data synced in this test process: every fdatasync is seen here.
#pragma once

#include <filesystem>

namespace qv::transfer::test {

// Whether the file now at `path` was the subject of an fdatasync since the last forget.
bool was_data_synced(const std::filesystem::path& path);
// Forgets every sync seen so far: a removed file's inode number may be given to a new one.
void forget_data_syncs();

}  // namespace qv::transfer::test
