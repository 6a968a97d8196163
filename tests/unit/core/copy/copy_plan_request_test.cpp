// Reading the copy plan request: object and array forms, and the refusals that come before the
// core runs.
#include <gtest/gtest.h>

#include "core/copy/copy_plan_request.h"

namespace qv::copy {
namespace {

using CopyPlanJsonValue = qv::json::Value;

// Decodes JSON text into a CopyPlanRequest and checks the fields, or the description of the error.
// The object form is read by member name and ignores members it does not know, while the array
// form is read by position, with nested arrays for source and destination. The first test holds
// both forms to the same expected values. The second feeds in one malformed request after another
// and looks for the part of the description that names the record or member at fault.
TEST(CopyPlanRequestDecode, ObjectAndArrayFormsReadTheSameRequest) {
  auto object = decode_copy_plan_request(CopyPlanJsonValue::parse(
      R"({"operation":"Move","extra":true,
          "source":{"accountContextId":"a","bucket":"b","basePrefix":"p/","keys":["p/k"],"prefixes":["p/q/"],"x":1},
          "destination":{"accountContextId":"c","bucket":"d","keyPrefix":"t/"}})"));
  ASSERT_TRUE(object.has_value()) << object.error().describe();
  auto array = decode_copy_plan_request(CopyPlanJsonValue::parse(R"(["Move",["a","b","p/",["p/k"],["p/q/"]],["c","d","t/"]])"));
  ASSERT_TRUE(array.has_value()) << array.error().describe();
  // Points at both decoded requests, so a field read from the wrong array position fails the same
  // check as a misread member.
  for (const auto* r : {&*object, &*array}) {
    EXPECT_EQ(r->operation, CopyOperation::Move);
    EXPECT_EQ(r->source.account_context_id, "a");
    EXPECT_EQ(r->source.bucket, "b");
    EXPECT_EQ(r->source.base_prefix, "p/");
    EXPECT_EQ(r->source.keys, std::vector<std::string>{"p/k"});
    EXPECT_EQ(r->source.prefixes, std::vector<std::string>{"p/q/"});
    EXPECT_EQ(r->destination.account_context_id, "c");
    EXPECT_EQ(r->destination.bucket, "d");
    EXPECT_EQ(r->destination.key_prefix, "t/");
  }
}

TEST(CopyPlanRequestDecode, RefusalsNameTheRecordOrMember) {
  // Valid halves for the object cases, so that a refusal can come only from the part a case spells
  // out itself.
  const std::string source = R"({"accountContextId":"a","bucket":"b","basePrefix":"","keys":[],"prefixes":[]})";
  const std::string destination = R"({"accountContextId":"a","bucket":"d","keyPrefix":""})";
  struct Case {
    std::string text;
    // A fragment to find in the description, not the whole text.
    const char* part;
  };
  // Array forms must have the exact length: two or four elements are refused where the request
  // takes three, and nothing is filled in or dropped. In the object form a missing member is named
  // by its path, such as source.prefixes, and a null basePrefix is refused rather than read as
  // empty.
  const std::vector<Case> cases = {
      {R"(["Copy",[]])", "struct CopyPlanRequest with 3 elements"},
      {R"(["Copy",[],[],[]])", "struct CopyPlanRequest with 3 elements"},
      {R"("Copy")", "expected struct CopyPlanRequest"},
      {R"(["Copy",["a","b","",[]],["a","d",""]])", "struct CopySourceSelection with 5 elements"},
      {R"(["Copy",["a","b","",[],[]],["a","d"]])", "struct CopyDestination with 3 elements"},
      {R"(["Copy",["a","b","",[],[]],["a","d","",""]])", "struct CopyDestination with 3 elements"},
      {R"({"operation":"Clone","source":)" + source + R"(,"destination":)" + destination + "}", "unknown variant `Clone`"},
      {R"({"operation":1,"source":)" + source + R"(,"destination":)" + destination + "}", "operation"},
      {R"({"source":)" + source + R"(,"destination":)" + destination + "}", "operation: is required"},
      {R"({"operation":"Copy","source":)" + source + "}", "destination: is required"},
      {R"({"operation":"Copy","source":{"accountContextId":"a","bucket":"b","basePrefix":"","keys":[]},"destination":)" +
           destination + "}",
       "source.prefixes: is required"},
      {R"({"operation":"Copy","source":{"accountContextId":"a","bucket":"b","basePrefix":"","keys":[1],"prefixes":[]},"destination":)" +
           destination + "}",
       "expected a string"},
      {R"({"operation":"Copy","source":{"accountContextId":"a","bucket":"b","basePrefix":null,"keys":[],"prefixes":[]},"destination":)" +
           destination + "}",
       "basePrefix"},
      {R"({"operation":"Copy","source":)" + source + R"(,"destination":5})", "expected struct CopyDestination"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_copy_plan_request(CopyPlanJsonValue::parse(c.text));
    // Stops at the first text that decodes, since there would be no error to describe.
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_NE(decoded.error().describe().find(c.part), std::string::npos) << c.text << " -> " << decoded.error().describe();
  }
}

}  // namespace
}  // namespace qv::copy
