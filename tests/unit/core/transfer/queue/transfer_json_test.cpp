// The wire forms of views and events, the Rename candidates, the request rules of a conflict
// answer and the policy reader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/transfer/queue/conflict_names.h"
#include "core/transfer/queue/transfer_commands.h"
#include "core/transfer/queue/transfer_events.h"

namespace qv::transfer {
namespace {

// The quotes in the key and the tab in the path must come out escaped in JSON. The optional fields
// set by the other row below are left unset here, so they are written as null.
TransferView json_test_upload_view() {
  TransferView v;
  v.transfer_id = "trf-1700000000000-0";
  v.direction = TransferDirection::Upload;
  v.account_context_id = "acct";
  v.bucket = "b";
  v.key = "k \"q\"";
  v.local_path = "/tmp/a\tb";
  v.bytes_total = 10;
  v.created_at = 1700000000000;
  return v;
}

// The text is compared as it stands, not parsed, so a member that moves, disappears or is written
// in another form fails the test.
TEST(TransferJson, ViewsWriteAllSeventeenMembersInOrder) {
  TransferView plain = json_test_upload_view();
  // Starts from the plain view and fills in the members that one leaves null, so between them the
  // two rows show both forms of each optional member.
  TransferView move = plain;
  move.direction = TransferDirection::Move;
  move.local_path = "";
  move.remapped_local_name = "x_";
  move.destination = TransferDestination{"acct2", "b2", "k2"};
  move.route = TransferRoute::ViaThisComputer;
  move.failed_at = MoveStage::DeleteSource;
  move.move_refusal = MoveRefusal::SourceVersionChangedCopyUnverified;
  move.verification = TransferVerification{TransferVerification::Checksum{"CRC32"}};
  move.state = TransferState::Failed;
  move.bytes_done = 7;
  // An unknown total is written as null even though 7 bytes are done; it is neither left out nor
  // written as 0.
  move.bytes_total.reset();
  move.error = CoreError::conflict("b/k", "no");
  // A negative time shows that the value is written as a signed number.
  move.created_at = -5;
  struct Case {
    TransferView view;
    std::string json;
  } cases[] = {
      {plain,
       R"({"transferId":"trf-1700000000000-0","direction":"Upload","accountContextId":"acct","bucket":"b",)"
       R"("key":"k \"q\"","localPath":"/tmp/a\tb","remappedLocalName":null,"destination":null,"route":null,)"
       R"("failedAt":null,"moveRefusal":null,"verification":null,"state":"Queued","bytesDone":0,"bytesTotal":10,)"
       R"("error":null,"createdAt":1700000000000})"},
      {move,
       R"({"transferId":"trf-1700000000000-0","direction":"Move","accountContextId":"acct","bucket":"b",)"
       R"("key":"k \"q\"","localPath":"","remappedLocalName":"x_","destination":{"accountContextId":"acct2",)"
       R"("bucket":"b2","key":"k2"},"route":"ViaThisComputer","failedAt":"DeleteSource",)"
       R"("moveRefusal":"SourceVersionChangedCopyUnverified","verification":{"method":"Checksum",)"
       R"("algorithm":"CRC32"},"state":"Failed","bytesDone":7,"bytesTotal":null,)"
       R"("error":{"kind":"Conflict","target":"b/k","message":"no"},"createdAt":-5})"},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer_view_json(c.view), c.json);
  EXPECT_EQ(transfer_views_json({}), "[]");
  // Parsing shows that the list is valid JSON with its separators in place; the text of each view
  // is already covered by the rows above.
  EXPECT_EQ(nlohmann::json::parse(transfer_views_json({plain, move})).size(), 2u);
}

TEST(TransferJson, EventsWriteTheirTagThenTheirFields) {
  // With no total there can be no remaining time, so both are null while the speed is still
  // written, as 0.
  const ProgressSnapshot unknown_size{5, std::nullopt, 0, std::nullopt};
  // 5 of 9 bytes at 2 a second leave 4 bytes, or 2 seconds. The snapshot is given these numbers;
  // the writer only prints them.
  const ProgressSnapshot known{5, 9, 2, 2};
  // The error object varies with its kind: a network error has no "target", while the conflict in
  // the view test has one. Unset members are written as null in these rows too.
  struct Case {
    TransferEvent event;
    std::string json;
  } cases[] = {
      {TransferProgress{"t", unknown_size},
       R"({"event":"Progress","transferId":"t","bytesDone":5,"bytesTotal":null,"bytesPerSec":0,"etaSecs":null})"},
      {TransferProgress{"t", known},
       R"({"event":"Progress","transferId":"t","bytesDone":5,"bytesTotal":9,"bytesPerSec":2,"etaSecs":2})"},
      {TransferStateChanged{"t", TransferState::Running, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       R"({"event":"StateChanged","transferId":"t","state":"Running","error":null,"failedAt":null,)"
       R"("moveRefusal":null,"verification":null})"},
      {TransferStateChanged{"t", TransferState::Failed, CoreError::network("down"), MoveStage::Copy,
                            MoveRefusal::SourceAlreadyGone, TransferVerification{TransferVerification::SizeOnly{}}},
       R"({"event":"StateChanged","transferId":"t","state":"Failed","error":{"kind":"Network","message":"down"},)"
       R"("failedAt":"Copy","moveRefusal":"SourceAlreadyGone","verification":{"method":"SizeOnly"}})"},
      {TransferConflictDetected{"t", "b/k", std::nullopt, std::nullopt},
       R"({"event":"ConflictDetected","transferId":"t","target":"b/k","existingSize":null,"existingModified":null})"},
      {TransferConflictDetected{"t", "/d/f", 12, -3},
       R"({"event":"ConflictDetected","transferId":"t","target":"/d/f","existingSize":12,"existingModified":-3})"},
      {TransferKeyRemapped{"t", "a:b", "a_b"},
       R"({"event":"KeyRemapped","transferId":"t","key":"a:b","localName":"a_b"})"},
      {TransferRemoved{"t"}, R"({"event":"Removed","transferId":"t"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer_event_json(c.event), c.json);
  // Added and Retargeted nest a whole view, so the transfer's id is found under "transfer" and not
  // at the top level. The expected text is built with transfer_view_json(), so only the wrapping
  // is tested here.
  const std::string added = transfer_event_json(TransferAdded{json_test_upload_view()});
  EXPECT_EQ(added, "{\"event\":\"Added\",\"transfer\":" + transfer_view_json(json_test_upload_view()) + "}");
  const std::string moved = transfer_event_json(TransferRetargeted{json_test_upload_view()});
  EXPECT_EQ(moved, "{\"event\":\"Retargeted\",\"transfer\":" + transfer_view_json(json_test_upload_view()) + "}");
}

TEST(TransferJson, NumberedNames) {
  struct Case {
    const char* name;
    unsigned n;
    const char* result;
  } cases[] = {
      {"photos/cat.jpg", 1, "photos/cat (1).jpg"},
      {"report", 2, "report (2)"},
      {".bashrc", 1, ".bashrc (1)"},
      {"a.b/c", 3, "a.b/c (3)"},
      {"file.", 1, "file (1)."},
      {"x.tar.gz", 1, "x.tar (1).gz"},
      {"docs/.env", 1, "docs/.env (1)"},
      {"a.b/.env", 2, "a.b/.env (2)"},
      {"docs/.env.local", 1, "docs/.env (1).local"},
      {"dir/", 1, "dir/ (1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.result) << c.name;
}

// Each answer is for transfer "t". Confirmation is checked first: the second row has a valid id
// set and still fails on overwriteConfirmed. Only Overwrite needs the id set when applied to all;
// Rename is accepted without one. A set that is given must come with applyToAll, must not be empty
// and must include "t", in any position.
TEST(TransferJson, ConflictAnswersAreCheckedBeforeTheQueue) {
  using Ids = std::optional<std::vector<std::string>>;
  struct Case {
    ConflictDecision decision;
    bool apply_to_all;
    // nullopt means that no set was sent, which is not the same as an empty set: the first can be
    // accepted, the second is refused.
    Ids ids;
    bool confirmed;
    // When this is null, `message` is null as well and is not read.
    const char* field;  // null: accepted
    const char* message;
  } cases[] = {
      {ConflictDecision::Overwrite, false, std::nullopt, false, "overwriteConfirmed",
       "Overwriting requires explicit confirmation."},
      {ConflictDecision::Overwrite, true, Ids{{"t"}}, false, "overwriteConfirmed",
       "Overwriting requires explicit confirmation."},
      {ConflictDecision::Overwrite, true, std::nullopt, true, "transferIds",
       "Overwriting several transfers at once requires the confirmed set of transfer ids."},
      {ConflictDecision::Rename, true, std::nullopt, false, nullptr, nullptr},
      {ConflictDecision::Skip, false, Ids{{"t"}}, false, "transferIds",
       "A confirmed set of transfers only applies with applyToAll."},
      {ConflictDecision::Skip, true, Ids{std::vector<std::string>{}}, false, "transferIds",
       "The confirmed set of transfers is empty."},
      {ConflictDecision::Skip, true, Ids{{"u", "v"}}, false, "transferIds",
       "The confirmed set must include the transfer being resolved."},
      {ConflictDecision::Overwrite, true, Ids{{"u", "t"}}, true, nullptr, nullptr},
      {ConflictDecision::Overwrite, false, std::nullopt, true, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto done = validate_conflict_decision({"t", c.decision, c.apply_to_all, c.ids, c.confirmed});
    if (!c.field) {
      EXPECT_TRUE(done.has_value());
      continue;
    }
    // Stops the test on an unexpected success, because reading error() from an expected that holds
    // a value is undefined.
    ASSERT_FALSE(done.has_value()) << c.message;
    EXPECT_EQ(done.error(), CoreError::invalid_input(c.field, c.message));
  }
}

TEST(TransferJson, RequestsReadObjectAndArrayForms) {
  // In the array form the members are read by position, so one string is a whole transfer
  // reference.
  auto ref = decode_transfer_ref(nlohmann::json::parse(R"(["trf-1-2"])"));
  ASSERT_TRUE(ref.has_value());
  EXPECT_EQ(ref->transfer_id, "trf-1-2");
  // A number is refused, not turned into the text "3".
  EXPECT_FALSE(decode_transfer_ref(nlohmann::json::parse(R"({"transferId":3})")).has_value());

  // The positions are transfer id, decision, applyToAll, the id set and the confirmation. The null
  // in fourth place means no set, so the decoded field must be nullopt and not an empty list.
  auto resolve = decode_resolve_conflict_request(nlohmann::json::parse(R"(["t","Rename",true,null,false])"));
  ASSERT_TRUE(resolve.has_value());
  EXPECT_EQ(resolve->decision, ConflictDecision::Rename);
  EXPECT_TRUE(resolve->apply_to_all);
  EXPECT_FALSE(resolve->transfer_ids.has_value());
  // The unknown member "x" is ignored, so a sender may add fields without being refused.
  auto with_ids = decode_resolve_conflict_request(nlohmann::json::parse(
      R"({"transferId":"t","decision":"Overwrite","applyToAll":true,"transferIds":["t","u"],"overwriteConfirmed":true,"x":1})"));
  ASSERT_TRUE(with_ids.has_value());
  EXPECT_EQ(with_ids->transfer_ids, (std::vector<std::string>{"t", "u"}));
  // transferIds and overwriteConfirmed are both absent, and the request is refused as a whole.
  EXPECT_FALSE(decode_resolve_conflict_request(
                   nlohmann::json::parse(R"({"transferId":"t","decision":"Skip","applyToAll":true})"))
                   .has_value());
}

}  // namespace
}  // namespace qv::transfer
