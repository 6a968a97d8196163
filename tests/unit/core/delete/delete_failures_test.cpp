// Per-key failure reasons and the messages shown for them.
#include <gtest/gtest.h>

#include "core/delete/delete_failures.h"
#include "core/delete/delete_events.h"

namespace qv::del {
namespace {

struct ReasonCase {
  const char* code;
  const char* message;
  DeleteFailureReason reason;
};

TEST(DeleteFailures, ReasonsFromCodeAndMessage) {
  using R = DeleteFailureReason;
  const std::vector<ReasonCase> cases = {
      {"AccessDenied", "MFA Delete is enabled for this bucket", R::MfaDeleteRequired},
      {"InvalidRequest", "Missing x-amz-mfa header", R::MfaDeleteRequired},
      {"AccessDenied", "Access Denied because object protected by Object Lock", R::ObjectLocked},
      {"AccessDenied", "blocked by a LEGAL HOLD", R::ObjectLocked},
      {"objectlocked", "", R::ObjectLocked},
      {"NoSuchVersion", "", R::NoSuchVersion},
      {"nosuchversion", "", R::NoSuchVersion},
      {"slowdown", "", R::Throttled},
      {"TooManyRequestsException", "", R::Throttled},
      {"AccessDenied", "Access Denied", R::AccessDenied},
      {"AllAccessDisabled", "", R::AccessDenied},
      {"accessdenied", "no rule matches", R::Other},
      {"InternalError", "We encountered an internal error.", R::Other},
      {"", "", R::Other},
      // Full lower-casing: the Kelvin sign folds to an ASCII "k", so this reads "object lock".
      {"AccessDenied", "OBJECT LOC\xE2\x84\xAA", R::ObjectLocked},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_delete_failure(c.code, c.message), c.reason) << c.code << " / " << c.message;
  }
}

TEST(DeleteFailures, MessagesAreTrimmedRedactedCutOrDefaulted) {
  const std::string two_hundred(200, 'x');
  const std::string accented_201 = [] {
    std::string s;
    for (int i = 0; i < 201; ++i) s += "\xC3\xA9";
    return s;
  }();
  std::string accented_200 = accented_201.substr(0, 400);
  struct Case {
    std::string message;
    DeleteFailureReason reason;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"", DeleteFailureReason::Other, "The service refused to delete this object."},
      {" \t\xE2\x80\x83 ", DeleteFailureReason::AccessDenied, "The selected account is not allowed to delete this object."},
      {"  Access Denied  ", DeleteFailureReason::AccessDenied, "Access Denied"},
      {two_hundred, DeleteFailureReason::Other, two_hundred},
      {two_hundred + "y", DeleteFailureReason::Other, two_hundred + "\u2026"},
      {accented_201, DeleteFailureReason::Other, accented_200 + "\u2026"},
      {"AKIAIOSFODNN7EXAMPLE", DeleteFailureReason::Other, "<redacted>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shape_failure_message(c.message, c.reason), c.shown) << c.message;
  }
}

TEST(DeleteFailures, EventsCarryTheirMembersInOrder) {
  DeleteFailure f{"a/b", std::nullopt, DeleteFailureReason::ObjectLocked, "locked"};
  EXPECT_EQ(delete_event_json(DeleteProgress{"del-1-0", "acct", "b", 5, 1, 9}),
            R"({"event":"Progress","deleteId":"del-1-0","accountContextId":"acct","bucket":"b","deleted":5,"failed":1,"total":9})");
  EXPECT_EQ(delete_event_json(DeleteDone{"del-1-0", "acct", "b", 5, {f}}),
            R"({"event":"Done","deleteId":"del-1-0","accountContextId":"acct","bucket":"b","deleted":5,)"
            R"("failures":[{"key":"a/b","versionId":null,"reason":"ObjectLocked","message":"locked"}]})");
  EXPECT_EQ(delete_event_json(DeleteFailed{"del-1-0", "acct", "b", 0, {}, CoreError::cancelled("The transfer was cancelled.")}),
            R"({"event":"Failed","deleteId":"del-1-0","accountContextId":"acct","bucket":"b","deleted":0,"failures":[],)"
            R"("error":{"kind":"Cancelled","message":"The transfer was cancelled."}})");
}

}  // namespace
}  // namespace qv::del
