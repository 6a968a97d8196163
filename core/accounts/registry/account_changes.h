// Who hears that an account got a new connection or left the registry. The accounts never know
// who listens: the core hands a listener in, so the layers below stay unaware of sync.
#pragma once

#include <string_view>

namespace qv::accounts {

class AccountChangeListener {
 public:
  virtual ~AccountChangeListener() = default;
  // Called after the directory that says so is published, under the registry's write lock:
  // hand the id on, never reach back into the accounts.
  virtual void on_account_connected(std::string_view account_context_id) = 0;
  virtual void on_account_removed(std::string_view account_context_id) = 0;
};

}  // namespace qv::accounts
