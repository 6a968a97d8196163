// Reading the delete commands' requests: object and array forms, the tagged selection, and the
// refusals that come before the core runs.
#include <gtest/gtest.h>

#include "core/delete/delete_requests.h"

namespace qv::del {
namespace {

using json::Value;

TEST(DeleteRequests, PlanRequestInBothFormsAndBothModes) {
  // The object form finds members by name and ignores ones it does not know, here "extra".
  auto object = decode_delete_plan_request(Value::parse(
      R"({"accountContextId":"a","bucket":"b","extra":1,"selection":{"mode":"Current","keys":["k"],"prefixes":["p/"]}})"));
  ASSERT_TRUE(object.has_value()) << object.error().describe();
  // std::get throws if the mode picked the other alternative, so this line also checks how the
  // "mode" tag was read.
  const auto& current = std::get<CurrentSelection>(object->selection);
  EXPECT_EQ(current.keys, std::vector<std::string>{"k"});
  EXPECT_EQ(current.prefixes, std::vector<std::string>{"p/"});

  // The array form goes by position: account, bucket, selection. Inside the selection the mode
  // comes first and its fields follow. The forms can be mixed at each level: one version reference
  // here is a pair and the other an object.
  auto array = decode_delete_plan_request(Value::parse(R"(["a","b",["Versions",[["k","v1"],{"key":"k","versionId":"v2"}]]])"));
  ASSERT_TRUE(array.has_value()) << array.error().describe();
  EXPECT_EQ(std::get<VersionsSelection>(array->selection).versions,
            (std::vector<ObjectVersionRef>{{"k", "v1"}, {"k", "v2"}}));
}

TEST(DeleteRequests, RefusalsNameTheRecordOrMember) {
  struct Case {
    const char* text;
    const char* part;  // a piece of the refusal
  };
  // Each text breaks one rule. An array must have its exact number of elements, so a "Current"
  // selection needs the mode plus two lists, and ["Current",[]] is refused with a count of 2.
  // Members may not be left out in the object form either: an empty prefixes list has to be
  // written as []. Mode names outside the two known ones are refused, and a null versionId does
  // not pass as a string.
  const std::vector<Case> cases = {
      {R"(["a","b"])", "expected struct DeletePlanRequest with 3 elements"},
      {R"("a")", "expected struct DeletePlanRequest"},
      {R"({"accountContextId":"a","bucket":"b"})", "selection: is required"},
      {R"({"accountContextId":"a","bucket":"b","selection":{"keys":[],"prefixes":[]}})", "selection.mode: is required"},
      {R"({"accountContextId":"a","bucket":"b","selection":{"mode":"All"}})", "unknown variant `All`"},
      {R"({"accountContextId":"a","bucket":"b","selection":{"mode":"Current","keys":[]}})", "prefixes: is required"},
      {R"({"accountContextId":"a","bucket":"b","selection":["Current",[]]})",
       "struct variant DeleteSelection::Current with 2 elements"},
      {R"({"accountContextId":"a","bucket":"b","selection":["Versions"]})",
       "struct variant DeleteSelection::Versions with 1 element"},
      {R"({"accountContextId":"a","bucket":"b","selection":{"mode":"Versions","versions":[{"key":"k","versionId":null}]}})",
       "versionId: expected a string"},
      {R"({"accountContextId":"a","bucket":"b","selection":{"mode":"Versions","versions":[["k"]]}})",
       "struct ObjectVersionRef with 2 elements"},
      {R"({"accountContextId":"a","bucket":"b","selection":5})", "internally tagged enum DeleteSelection"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_delete_plan_request(Value::parse(c.text));
    ASSERT_FALSE(decoded.has_value()) << c.text;
    // Looks for a piece of the description, so the wording and path around it may change without
    // breaking the case. The full text is printed on failure.
    EXPECT_NE(decoded.error().describe().find(c.part), std::string::npos) << c.text << " -> " << decoded.error().describe();
  }
}

TEST(DeleteRequests, ExecuteCancelAndVersionsRequests) {
  // An absent confirmation and an explicit null both decode to no confirmation, and neither is an
  // error.
  auto absent = decode_delete_execute_request(Value::parse(R"({"deletePlanId":"dpl-1"})"));
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->confirmation.has_value());
  // Tests whether the optional holds a value, not whether the text is empty.
  EXPECT_FALSE(decode_delete_execute_request(Value::parse(R"({"deletePlanId":"d","confirmation":null})"))->confirmation);
  EXPECT_EQ(decode_delete_execute_request(Value::parse(R"(["d","delete 5 objects"])"))->confirmation, "delete 5 objects");
  // A number is refused and not turned into text, and the plan id stays required even when a
  // confirmation is given.
  EXPECT_FALSE(decode_delete_execute_request(Value::parse(R"({"deletePlanId":"d","confirmation":5})")).has_value());
  EXPECT_FALSE(decode_delete_execute_request(Value::parse(R"({"confirmation":"x"})")).has_value());
  EXPECT_EQ(decode_cancel_delete_request(Value::parse(R"(["del-1-0"])"))->delete_id, "del-1-0");
  EXPECT_FALSE(decode_cancel_delete_request(Value::parse(R"({})")).has_value());
  auto versions = decode_list_versions_request(Value::parse(R"(["a","b","k"])"));
  ASSERT_TRUE(versions.has_value());
  EXPECT_EQ(versions->key, "k");
  // Two of three elements: the key has no default in the array form.
  auto short_array = decode_list_versions_request(Value::parse(R"(["a","b"])"));
  ASSERT_FALSE(short_array.has_value());
  EXPECT_NE(short_array.error().describe().find("struct ListVersionsRequest with 3 elements"), std::string::npos);
}

}  // namespace
}  // namespace qv::del
