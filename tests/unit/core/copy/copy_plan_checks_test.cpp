// The refusals of a copy request that need no request to the service, in the order they are
// checked, and the move-into-itself test on its own.
#include <gtest/gtest.h>

#include "core/copy/copy_destination_checks.h"

namespace qv::copy {
namespace {

// Builds copy requests in memory and passes them to the plan checks, with no S3 fake involved. The
// builder fixes the source to bucket src of account acct, so a case varies only the operation, the
// selection and the destination. The first test expects either acceptance or an InvalidInput error
// with a given field, the second calls the move-into-itself check directly, and the third covers
// the cap on distinct keys. Since the checks run in a fixed order, a request meant to reach a
// later refusal has to pass the earlier ones.
CopyPlanRequest checks_request(CopyOperation op, std::string base, std::vector<std::string> keys,
                               std::vector<std::string> prefixes, std::string to_bucket, std::string to_prefix,
                               std::string to_account = "acct") {
  CopyPlanRequest r;
  r.operation = op;
  r.source = {"acct", "src", std::move(base), std::move(keys), std::move(prefixes)};
  r.destination = {std::move(to_account), std::move(to_bucket), std::move(to_prefix)};
  return r;
}

TEST(CopyPlanChecks, EachRefusalNamesItsFieldAndText) {
  using Op = CopyOperation;
  struct Case {
    const char* what;
    CopyPlanRequest request;
    const char* field;  // nullptr: accepted
    // Null where only the field is compared, or where the request is accepted.
    const char* message;
  };
  // One byte over the 1024 bytes S3 allows for a key.
  const std::string long_key(1025, 'k');
  // Each request is otherwise valid up to the check it aims at. Key "pk" does start with base "p",
  // for example, so only the missing slash of the base can be refused. Key "p/" under base "p/q/"
  // covers a key that is shorter than the prefix it is compared with.
  const std::vector<Case> cases = {
      {"bad source bucket", checks_request(Op::Copy, "", {"k"}, {}, "dst", "") , "bucket", nullptr},
      {"prefix without slash", checks_request(Op::Copy, "p", {"pk"}, {}, "dst", ""), "source.basePrefix", nullptr},
      {"destination prefix without slash", checks_request(Op::Copy, "", {"k"}, {}, "dst", "t"), "destination.keyPrefix",
       nullptr},
      {"nothing selected", checks_request(Op::Copy, "", {}, {}, "dst", ""), "source", "Nothing was selected to copy."},
      {"empty key", checks_request(Op::Copy, "", {""}, {}, "dst", ""), "key", "An object key is required."},
      {"key too long", checks_request(Op::Copy, "", {long_key}, {}, "dst", ""), "key", nullptr},
      {"key outside the base", checks_request(Op::Copy, "p/", {"q/k"}, {}, "dst", ""), "keys",
       "Every selected object must be inside the folder being copied from."},
      {"key shorter than the base", checks_request(Op::Copy, "p/q/", {"p/"}, {}, "dst", ""), "keys",
       "Every selected object must be inside the folder being copied from."},
      {"key equal to the base", checks_request(Op::Copy, "p/", {"p/"}, {}, "dst", ""), "keys",
       "The folder being copied from is not one of the objects in it."},
      {"folder outside the base", checks_request(Op::Copy, "p/", {}, {"q/"}, "dst", ""), "prefixes",
       "Every selected folder must be inside the folder being copied from."},
      {"folder without slash", checks_request(Op::Copy, "p/", {}, {"p/q"}, "dst", ""), "prefixes",
       "A folder prefix must end with '/'."},
      {"whole bucket", checks_request(Op::Copy, "", {}, {""}, "dst", ""), nullptr, nullptr},
      {"copy into its own folder", checks_request(Op::Copy, "p/", {"p/k"}, {}, "src", "p/"), "destination.keyPrefix",
       "That is the folder the objects are already in. Choose a different destination."},
      {"move into its own folder", checks_request(Op::Move, "p/", {"p/k"}, {}, "src", "p/"), "destination.keyPrefix",
       "Those objects are already in that folder. Choose a different destination."},
      {"same folder of another account", checks_request(Op::Move, "p/", {"p/k"}, {}, "src", "p/", "other"), nullptr,
       nullptr},
      {"move into a subfolder", checks_request(Op::Move, "", {}, {"photos/"}, "src", "photos/2024/"),
       "destination.keyPrefix",
       "A folder cannot be moved into itself or into one of its own subfolders. Choose a destination outside it."},
      {"copy into a subfolder", checks_request(Op::Copy, "", {}, {"photos/"}, "src", "photos/2024/"), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CopyPlanRequest request = c.request;
    // The builder has no bucket argument, so this case is patched on a copy of the const table
    // entry. Two dots in a row are not allowed in a bucket name.
    if (std::string_view(c.what) == "bad source bucket") request.source.bucket = "a..b";
    // The cap is far above any selection in the table, so it cannot be the cause of a refusal.
    auto checked = check_copy_plan_request(request, 100000);
    if (c.field == nullptr) {
      EXPECT_TRUE(checked.has_value()) << core_error_display(checked.error());
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    const auto* invalid = checked.error().get_if<errors::InvalidInput>();
    // get_if gives null for another kind of error, so this must stop the test before the pointer
    // is read.
    ASSERT_NE(invalid, nullptr) << core_error_display(checked.error());
    EXPECT_EQ(invalid->field, c.field);
    // Comparing a string with a null char pointer is undefined, hence the guard.
    if (c.message) {
      EXPECT_EQ(invalid->message, c.message);
    }
  }
}

TEST(CopyPlanChecks, MoveIntoItselfIsAPlainPrefixTestOfSelectedFoldersOnly) {
  using Op = CopyOperation;
  struct Case {
    CopyPlanRequest request;
    bool refused;
  };
  // "photos/2024/" starts with "photos/" and is refused, while "archive/photos/" merely contains
  // it and passes. The pair "a/", "b/" with destination "b/x/" shows that folders after the first
  // are tested too. A selected key never counts as a folder here, and bucket and account must both
  // match.
  const std::vector<Case> cases = {
      {checks_request(Op::Move, "", {}, {"photos/"}, "src", "photos/"), true},
      {checks_request(Op::Move, "", {}, {"photos/"}, "src", "photos/2024/"), true},
      {checks_request(Op::Move, "", {}, {"photos/"}, "src", "archive/photos/"), false},
      {checks_request(Op::Move, "", {}, {"photos/"}, "dst", "photos/"), false},
      {checks_request(Op::Move, "", {}, {"photos/"}, "src", "photos/", "other"), false},
      {checks_request(Op::Move, "", {}, {"a/", "b/"}, "src", "b/x/"), true},
      {checks_request(Op::Move, "", {"photos/k"}, {}, "src", "photos/"), false},
      {checks_request(Op::Copy, "", {}, {"photos/"}, "src", "photos/2024/"), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The check returns a value when the move is allowed, so refusal is the absence of one.
    EXPECT_EQ(!check_move_into_itself(cases[i].request).has_value(), cases[i].refused) << "case " << i;
  }
}

TEST(CopyPlanChecks, MoreDistinctKeysThanTheCapAreRefusedBeforeAnyRequest) {
  // Four entries but three distinct keys: the repeated "c" counts once, so a cap of 3 still
  // accepts them.
  auto at_cap = checks_request(CopyOperation::Copy, "", {"a", "b", "c", "c"}, {}, "dst", "");
  EXPECT_TRUE(check_copy_plan_request(at_cap, 3).has_value());
  // The fourth distinct key takes the same request one over the cap.
  at_cap.source.keys.push_back("d");
  auto over = check_copy_plan_request(at_cap, 3);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), CoreError::invalid_input(
                              "source", "A single copy can cover at most 3 objects. Narrow the selection and try again."));
}

}  // namespace
}  // namespace qv::copy
