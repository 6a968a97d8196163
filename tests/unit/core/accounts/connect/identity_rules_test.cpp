// The pin's check and record tables, and the mappings of credentials and STS failures.
#include <gtest/gtest.h>

#include <memory>

#include "core/accounts/connect/identity_failure.h"
#include "core/accounts/connect/mfa_submit.h"
#include "core/accounts/connect/pin.h"
#include "core/accounts/model/credentials_error.h"
#include "core/accounts/registry/mfa_slot.h"
#include "core/aws/error_mapping.h"

namespace qv::accounts {
namespace {

// Builds a pin directly in a given state, so a table row can begin anywhere, even poisoned with no
// id. The fields are written without the mutex because no other holder of the pin exists yet.
AccountPin make_pin(std::optional<std::string> id, bool poisoned = false) {
  auto pin = std::make_shared<AccountPinData>();
  pin->state.account_id = std::move(id);
  pin->state.poisoned = poisoned;
  return pin;
}

// Copies the state under the pin's mutex and releases the lock on return, so callers compare a
// snapshot. Two calls in a row take two separate snapshots.
PinState state_of(const AccountPin& pin) {
  std::lock_guard lock(pin->mutex);
  return pin->state;
}

// One row for both the check table and the record table: the pin's state before the call, the id
// given, the outcome and the state afterwards. Sharing the shape makes it easy to see where the
// two functions differ on the same input.
struct PinCase {
  const char* name;
  std::optional<std::string> pinned;
  bool poisoned;
  std::string given;
  // Expected outcome: none is success, else the mismatch's expected/actual ids.
  std::optional<std::pair<std::string, std::string>> mismatch;
  // Compared after failures as well as successes, since a mismatch must leave the first id in
  // place.
  std::optional<std::string> pinned_after;
  bool poisoned_after;
};

// The poisoned flag decides before the ids are compared. In "poisoned same" both ids are
// 111122223333 and the check still fails, and in "poisoned empty" the expected id comes back as an
// empty text because the pin holds none. In "unconfirmed" the check succeeds and the pin stays
// without an id; storing one is left to record_confirmed_account.
TEST(AccountPin, CheckNeverStoresAndPoisonsOnAnotherAccount) {
  const PinCase cases[] = {
      {"unconfirmed", std::nullopt, false, "111122223333", std::nullopt, std::nullopt, false},
      {"same", "111122223333", false, "111122223333", std::nullopt, "111122223333", false},
      {"other", "111122223333", false, "444455556666", std::pair{"111122223333", "444455556666"}, "111122223333", true},
      {"poisoned same", "111122223333", true, "111122223333", std::pair{"111122223333", "111122223333"},
       "111122223333", true},
      {"poisoned empty", std::nullopt, true, "444455556666", std::pair{"", "444455556666"}, std::nullopt, true},
  };
  for (const PinCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pin for each row, since a mismatch poisons the pin for good and would spoil the rows
    // after it.
    AccountPin pin = make_pin(c.pinned, c.poisoned);
    auto result = check_account_pin(pin, c.given);
    if (c.mismatch) {
      // An ASSERT leaves the whole test, not just this row, so the rows after a failed one do not
      // run.
      ASSERT_FALSE(result);
      const auto* m = result.error().get_if<errors::AccountMismatch>();
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->expected_account_id, c.mismatch->first);
      EXPECT_EQ(m->actual_account_id, c.mismatch->second);
      // The same text is expected for a fresh mismatch and for a pin that was already poisoned.
      // The ids travel only in the two fields, not in the message.
      EXPECT_EQ(m->message,
                "The credentials for this account now belong to a different AWS account. Quorvane stopped using "
                "them. Remove the account and add it again if that change was intended.");
    } else {
      EXPECT_TRUE(result);
    }
    EXPECT_EQ(state_of(pin).account_id, c.pinned_after);
    EXPECT_EQ(state_of(pin).poisoned, c.poisoned_after);
    // Disabled follows the poisoned flag alone: "unconfirmed" has no id and is usable, "poisoned
    // empty" has no id and is disabled.
    EXPECT_EQ(pin_is_disabled(pin), c.poisoned_after);
  }
}

// Differs from the check in two rows: "unconfirmed" ends with 111122223333 stored, and "poisoned
// same" succeeds. Success does not lift the poison, so that pin is still disabled afterwards.
TEST(AccountPin, RecordStoresTheFirstIdAndPoisonsOnAnother) {
  const PinCase cases[] = {
      {"unconfirmed", std::nullopt, false, "111122223333", std::nullopt, "111122223333", false},
      {"same", "111122223333", false, "111122223333", std::nullopt, "111122223333", false},
      {"other", "111122223333", false, "444455556666", std::pair{"111122223333", "444455556666"}, "111122223333", true},
      // Record does not look at poisoned: connect refuses a disabled pin before it gets here.
      {"poisoned same", "111122223333", true, "111122223333", std::nullopt, "111122223333", true},
  };
  for (const PinCase& c : cases) {
    SCOPED_TRACE(c.name);
    AccountPin pin = make_pin(c.pinned, c.poisoned);
    auto result = record_confirmed_account(pin, c.given);
    if (c.mismatch) {
      ASSERT_FALSE(result);
      const auto* m = result.error().get_if<errors::AccountMismatch>();
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->expected_account_id, c.mismatch->first);
      EXPECT_EQ(m->actual_account_id, c.mismatch->second);
    } else {
      EXPECT_TRUE(result);
    }
    // In the "other" row 444455556666 is reported as the actual id but not stored: the pin keeps
    // 111122223333 and becomes poisoned.
    EXPECT_EQ(state_of(pin).account_id, c.pinned_after);
    EXPECT_EQ(state_of(pin).poisoned, c.poisoned_after);
  }
}

// A chain of plain causes with the CoreError `depth` causes below the top (1 = the first cause).
class PlainCause final : public aws::FailureCause {
 public:
  // A null next ends the chain, which lets a test build a cause that carries no CoreError at all.
  explicit PlainCause(std::shared_ptr<const aws::FailureCause> next) : next_(std::move(next)) {}
  std::string describe() const override { return "plain"; }
  std::shared_ptr<const aws::FailureCause> next() const override { return next_; }

 private:
  std::shared_ptr<const aws::FailureCause> next_;
};

// Builds the chain from the bottom up, with the CoreError innermost and plain causes wrapped
// around it.
std::shared_ptr<const aws::FailureCause> chain_with(CoreError error, int depth) {
  std::shared_ptr<const aws::FailureCause> cause = std::make_shared<aws_errors::CoreErrorCause>(std::move(error));
  // Starts at 1 because the CoreError is itself one link: depth 1 adds no wrapper, and depth 3
  // gives plain, plain, CoreError.
  for (int i = 1; i < depth; ++i) cause = std::make_shared<PlainCause>(cause);
  return cause;
}

TEST(CredentialsErrorToCoreError, FindsACarriedCoreErrorUpToFifteenCausesDeep) {
  const CoreError mfa = CoreError::mfa_required("acct-1", "serial", "Enter the current code from your MFA device.");
  for (int depth : {1, 3, 15}) {
    SCOPED_TRACE(depth);
    // NotLoaded on its own maps to an invalid token error, so getting the MFA error back shows
    // that a carried error wins over the kind.
    aws::CredentialsFailure failure{"provider failed", chain_with(mfa, depth), aws::CredentialsFailure::Kind::NotLoaded};
    EXPECT_EQ(credentials_error_to_core_error(failure), mfa);
  }
  // Beyond the search the failure's own kind decides.
  aws::CredentialsFailure deep{"provider failed", chain_with(mfa, 16), aws::CredentialsFailure::Kind::NotLoaded};
  // At depth 16 fifteen plain causes come first, one link more than the search covers, so the
  // result is the NotLoaded text.
  EXPECT_EQ(credentials_error_to_core_error(deep),
            CoreError::invalid_token("No credentials could be resolved for this account."));
}

TEST(CredentialsErrorToCoreError, MapsEachKindWithoutACarriedError) {
  using Kind = aws::CredentialsFailure::Kind;
  // ProviderError and Unhandled deliberately share one expected error; the other kinds each have
  // their own text.
  const std::pair<Kind, CoreError> cases[] = {
      {Kind::NotLoaded, CoreError::invalid_token("No credentials could be resolved for this account.")},
      {Kind::ProviderTimedOut, CoreError::network("Resolving credentials for this account timed out.")},
      {Kind::InvalidConfiguration,
       CoreError::invalid_input("profile", "The credential configuration for this account is not usable.")},
      {Kind::ProviderError, CoreError::invalid_token("The credentials for this account could not be resolved.")},
      {Kind::Unhandled, CoreError::invalid_token("The credentials for this account could not be resolved.")},
  };
  for (const auto& [kind, expected] : cases) {
    // The failure has a cause, but one without a CoreError, so the search has to reach the end of
    // the chain and fall back to the kind. The message "x" appears in no expected error: the
    // failure's own text is not passed on.
    aws::CredentialsFailure failure{"x", std::make_shared<PlainCause>(nullptr), kind};
    EXPECT_EQ(credentials_error_to_core_error(failure), expected) << static_cast<int>(kind);
  }
}

TEST(MapStsFailure, ClassesAndCodes) {
  // Sets the class and leaves code, response and cause at their defaults, so each test step adds
  // just the field it is about.
  auto failure = [](aws::FailureClass c) {
    aws::AwsFailure f;
    f.failure_class = c;
    return f;
  };
  EXPECT_EQ(map_sts_failure(failure(aws::FailureClass::Construction)),
            CoreError::internal("The request could not be prepared for this account."));
  EXPECT_EQ(map_sts_failure(failure(aws::FailureClass::Timeout)), CoreError::network("The request to AWS timed out."));
  EXPECT_EQ(map_sts_failure(failure(aws::FailureClass::Dispatch)),
            CoreError::network("Could not reach the AWS endpoint. Check the network connection."));
  EXPECT_EQ(map_sts_failure(failure(aws::FailureClass::Response)),
            CoreError::network("The AWS endpoint returned a response that could not be parsed."));

  // A provider's CoreError beneath a failed send reaches the caller unchanged.
  aws::AwsFailure carried = failure(aws::FailureClass::Dispatch);
  const CoreError mismatch = account_mismatch_error("111122223333", "a different account");
  // Two plain causes lie above the mismatch. Without it a Dispatch failure would read as an
  // unreachable endpoint, as checked above, and hide the real reason from the user.
  carried.cause = chain_with(mismatch, 3);
  EXPECT_EQ(map_sts_failure(carried), mismatch);

  // For the Service class the error code picks the kind.
  aws::AwsFailure expired = failure(aws::FailureClass::Service);
  expired.code = "ExpiredToken";
  EXPECT_EQ(map_sts_failure(expired).kind(), CoreErrorKind::ExpiredToken);
  // Without a code the HTTP status stands in for it.
  aws::AwsFailure busy = failure(aws::FailureClass::Service);
  busy.response = aws::http::HttpResponse{};
  // Only the status is filled in; with no code present, 503 is mapped to Throttled.
  busy.response->status = 503;
  EXPECT_EQ(map_sts_failure(busy).kind(), CoreErrorKind::Throttled);
}

TEST(MfaSlot, ACodeIsTakenOnceAndANewerOneReplacesIt) {
  MfaSlots slots;
  auto slot = mfa_slot_for(slots, "acct-1");
  // Looking up the same id again must give the same slot, otherwise a submitted code would land
  // where nobody waits for it.
  EXPECT_EQ(mfa_slot_for(slots, "acct-1"), slot);
  EXPECT_NE(mfa_slot_for(slots, "acct-2"), slot);
  put_mfa_code(*slot, "111111");
  // The slot holds one code, not a queue: 222222 overwrites 111111, and the take after it finds
  // nothing.
  put_mfa_code(*slot, "222222");
  EXPECT_EQ(slot->take(), "222222");
  EXPECT_EQ(slot->take(), std::nullopt);
  put_mfa_code(*slot, "333333");
  // Clearing drops a code that was put but not yet taken.
  clear_mfa_slot(*slot);
  EXPECT_EQ(slot->take(), std::nullopt);
  put_mfa_code(*slot, "444444");
  // The slot is still held here after its removal. Removal must also empty it, so that a holder of
  // the old slot cannot use 444444 for an account that is gone.
  slots.remove("acct-1");
  EXPECT_EQ(slot->take(), std::nullopt);
  // A later lookup under the same id makes a new slot instead of bringing back the removed one.
  EXPECT_NE(mfa_slot_for(slots, "acct-1"), slot);
}

TEST(SubmitMfaRequest, ReadsBothTextsAndSkipsOtherKeys) {
  auto read = [](const char* text) { return read_submit_mfa_request(json::Value::parse(text), "request"); };
  // The code comes before the id and an unknown key with an array value sits between them, so
  // neither order nor extra keys may matter.
  auto ok = read(R"({"tokenCode": "123456", "extra": [1], "accountContextId": "acct-1"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->account_context_id, "acct-1");
  EXPECT_EQ(ok->token_code, "123456");
  // Refused in turn: a missing code, a code given as a number (it is not converted to text), a
  // null id, and an array where an object is needed.
  for (const char* bad : {R"({"accountContextId": "acct-1"})", R"({"accountContextId": "acct-1", "tokenCode": 123456})",
                          R"({"accountContextId": null, "tokenCode": "123456"})", "[]"}) {
    EXPECT_FALSE(read(bad)) << bad;
  }
}

}  // namespace
}  // namespace qv::accounts
