/*
 * Installs accounts with and without a confirmed id, then checks that looking up the pinned id
 * follows the shared pin, including a change made after loading.
 */
#include <gtest/gtest.h>

#include "registry_fixture.h"

namespace qv::accounts {
namespace {

using test::RegistryTest;

TEST_F(RegistryTest, PinnedAccountIdOfEachContext) {
  auto m = manager();
  AccountDef confirmed;
  confirmed.id = "acct-confirmed";
  confirmed.display_name = "confirmed";
  confirmed.source = EnvironmentSource{};
  confirmed.confirmed_account_id = "111122223333";
  // Copied so that the two accounts differ in nothing but id and confirmation.
  AccountDef unconfirmed = confirmed;
  unconfirmed.id = "acct-unconfirmed";
  unconfirmed.confirmed_account_id.reset();
  run(m->install_loaded_accounts({confirmed, unconfirmed}));
  EXPECT_EQ(run(m->pinned_account_id_for("acct-confirmed")), "111122223333");
  EXPECT_EQ(run(m->pinned_account_id_for("acct-unconfirmed")), std::nullopt);
  EXPECT_EQ(run(m->pinned_account_id_for("acct-unknown")), std::nullopt);
  // A pin confirmed later is seen at once: the lookup reads the shared pin, not a copy.
  {
    // Changing a pin needs just the registry's read lock, because the pin's state has its own
    // mutex. Both are released at the closing brace, before the next lookup.
    auto guard = m->registry_lock().try_read();
    ASSERT_TRUE(guard);
    const AccountPin& pin = m->registry().contexts.at("acct-unconfirmed").pin;
    std::lock_guard lock(pin->mutex);
    pin->state.account_id = "444455556666";
  }
  EXPECT_EQ(run(m->pinned_account_id_for("acct-unconfirmed")), "444455556666");
}

}  // namespace
}  // namespace qv::accounts
