// Where a submitted MFA code waits for the next AssumeRole call of its account.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qv::accounts {

// One account's slot: at most one waiting code, used by one AssumeRole call only.
class MfaSlot {
 public:
  MfaSlot() = default;
  MfaSlot(const MfaSlot&) = delete;
  MfaSlot& operator=(const MfaSlot&) = delete;
  // A code still waiting is overwritten with "0" characters before it is freed.
  ~MfaSlot();

  // Replaces any waiting code.
  void put(std::string code);
  // Takes the waiting code out; the slot is empty afterwards.
  std::optional<std::string> take();
  void clear();

 private:
  std::mutex mutex_;
  std::optional<std::string> code_;
};

// The slots of every AssumeRole account with an MFA device, made on first use.
class MfaSlots {
 public:
  std::shared_ptr<MfaSlot> slot_for(std::string_view account_context_id);
  // Takes the account's slot out of the map and empties it (account removal).
  void remove(std::string_view account_context_id);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<MfaSlot>, std::less<>> slots_;
};

inline std::shared_ptr<MfaSlot> mfa_slot_for(MfaSlots& slots, std::string_view account_context_id) {
  return slots.slot_for(account_context_id);
}
inline void put_mfa_code(MfaSlot& slot, std::string code) { slot.put(std::move(code)); }
inline void clear_mfa_slot(MfaSlot& slot) { slot.clear(); }

}  // namespace qv::accounts
