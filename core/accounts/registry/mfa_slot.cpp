/*
 * Keeps one waiting code per account and wipes it when it is replaced or dropped. The map and each
 * slot have their own mutex, and holders share ownership of a slot, so it can outlive its removal
 * from the map.
 */
#include "core/accounts/registry/mfa_slot.h"

#include <utility>

#include "core/accounts/secrets/secret_blob.h"

namespace qv::accounts {
MfaSlot::~MfaSlot() {
  std::lock_guard lock(mutex_);
  if (code_) wipe_secret_text(*code_);
  code_.reset();
}

void MfaSlot::put(std::string code) {
  std::lock_guard lock(mutex_);
  if (code_) wipe_secret_text(*code_);
  code_ = std::move(code);
}

std::optional<std::string> MfaSlot::take() {
  std::lock_guard lock(mutex_);
  // Exchanging empties the optional itself; a plain move would leave it engaged, holding a
  // moved-from string.
  return std::exchange(code_, std::nullopt);
}

void MfaSlot::clear() {
  std::lock_guard lock(mutex_);
  if (code_) wipe_secret_text(*code_);
  code_.reset();
}

std::shared_ptr<MfaSlot> MfaSlots::slot_for(std::string_view account_context_id) {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(account_context_id);
  if (it == slots_.end()) it = slots_.emplace(std::string(account_context_id), std::make_shared<MfaSlot>()).first;
  return it->second;
}

void MfaSlots::remove(std::string_view account_context_id) {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(account_context_id);
  if (it == slots_.end()) return;
  // Needed before the erase: another holder may keep the slot alive, so its destructor might not
  // run yet.
  it->second->clear();
  slots_.erase(it);
}

}  // namespace qv::accounts
