/*
 * Names journals by lending one kept hasher to journal_file_name, under a lock because concurrent
 * digests would share its state.
 */
#include "core/transfer/journal/journal_namer.h"

#include "platform/crypto/crypto.h"

namespace qv::transfer {

JournalNamer::JournalNamer() : hasher_(std::make_unique<aws::Sha256Hasher>()) {}

JournalNamer::~JournalNamer() = default;

std::string JournalNamer::name(const JournalHeader& header) {
  std::lock_guard lock(mutex_);
  return journal_file_name(*hasher_, header);
}

}  // namespace qv::transfer
