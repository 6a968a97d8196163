// The exact names of files the program itself leaves behind when it is killed mid-write: nothing
// a user names this way is ever taken for one.
#pragma once

#include <string_view>

namespace qv::sync {

// ".qv-", 32 lower-case hexadecimal digits and ".part": a download's hidden partial file.
bool is_own_partial_name(std::string_view name);

// The 32 hexadecimal digits of an own partial file's name, which begin its journal's name.
std::string_view partial_journal_digits(std::string_view partial_name);

// "<file>.new.<16 lower-case hexadecimal digits>" for a file of a job's state directory
// (baseline.json, retry.json, identity.json): an atomic write cut short.
bool is_job_file_leftover(std::string_view name);

}  // namespace qv::sync
