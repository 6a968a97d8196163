// Journal names hashed on one hasher kept for them: setting up OpenSSL's digest context for
// every name would cost two allocations each time.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/transfer/journal/journal_format.h"

namespace qv::transfer {

// Safe to share between threads; the lock is held for one digest only.
class JournalNamer {
 public:
  JournalNamer();
  JournalNamer(const JournalNamer&) = delete;
  JournalNamer& operator=(const JournalNamer&) = delete;
  ~JournalNamer();

  // journal_file_name of the header.
  std::string name(const JournalHeader& header);

 private:
  std::mutex mutex_;
  std::unique_ptr<aws::Sha256Hasher> hasher_;
};

}  // namespace qv::transfer
