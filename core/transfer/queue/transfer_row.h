// One row of the transfer table, kept small for a table of 200,000: texts that many rows repeat
// (account, bucket, folders) are pooled, and what the view can compute (the id, the paths, the
// endpoint) is computed when asked for instead of being copied into the row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/async/notify.h"
#include "core/transfer/control/transfer_control.h"
#include "core/transfer/queue/shared_text.h"
#include "core/transfer/queue/transfer_view.h"

namespace qv::transfer {

// What an enqueue command hands to insert_transfer for one object.
struct NewTransfer {
  TransferDirection direction = TransferDirection::Upload;
  std::string account_context_id;
  std::string bucket;
  std::string key;
  std::filesystem::path local_path;  // empty for copies and moves
  std::optional<std::string> remapped_local_name;
  TransferTarget target;
  std::uint64_t size = 0;
  ConflictPolicy on_conflict = ConflictPolicy::Ask;
  bool overwrite_confirmed = false;
};

// A key or a path cut after its last "/": the folder part is pooled.
struct SplitText {
  SharedText folder;
  std::string name;
  std::string text() const;
};

// The control and the decision notifier of a row, made only once something asks for them.
struct RowSignals {
  TransferControl control;
  async::Notify decision;
};

struct RowUpload {
  std::optional<SourceSnapshot> planned;
};
struct RowDownload {
  SharedText folder;
  std::optional<std::string> expected_etag;
  std::optional<std::pair<std::string, ChecksumKind>> expected_checksum;
};
struct RowCopy {
  SharedText account;
  SharedText bucket;
  SplitText key;
  bool move = false;
  TransferRoute route = TransferRoute::ServerSide;
};

// What few rows carry.
struct RowExtras {
  std::optional<CoreError> error;
  std::optional<std::string> remapped_local_name;
  std::optional<std::string> move_source_etag;
  // The file an upload reads or a download writes, when it is not the row's local path.
  std::optional<std::filesystem::path> target_path;
};

struct TransferRow {
  std::uint64_t serial = 0;  // the id is "trf-<id_ms>-<serial>"
  std::int64_t id_ms = 0;
  std::int64_t created_at = 0;
  std::uint64_t claimed_at = 0;  // orders the claimants of one endpoint
  SharedText account;
  SharedText bucket;
  SplitText key;
  SplitText local;                      // the local path's bytes; none for copies and moves
  bool local_name_is_key_name = false;  // then `local.name` is left empty
  TransferDirection direction = TransferDirection::Upload;
  TransferState state = TransferState::Queued;
  ConflictPolicy on_conflict = ConflictPolicy::Ask;
  bool overwrite_confirmed = false;
  std::optional<ConflictDecision> decision;
  std::optional<MoveStage> failed_at;
  std::optional<MoveRefusal> move_refusal;
  std::optional<TransferVerification> verification;
  std::uint64_t bytes_done = 0;
  std::optional<std::uint64_t> bytes_total;
  std::uint64_t size = 0;  // the target's
  std::variant<RowUpload, RowDownload, RowCopy> target;
  std::unique_ptr<RowExtras> extras;
  std::shared_ptr<RowSignals> signals;
};

std::string transfer_id_text(std::int64_t ms, std::uint64_t serial);
// The serial and milliseconds of "trf-<ms>-<serial>"; none for any other text.
std::optional<std::pair<std::int64_t, std::uint64_t>> parse_transfer_id(std::string_view id);

// Interns the row's shared texts in `texts`; the caller holds the lock that guards the pool.
TransferRow make_transfer_row(TextPool& texts, std::uint64_t serial, std::int64_t id_ms, NewTransfer transfer);

std::string row_id(const TransferRow& row);
TransferView row_view(const TransferRow& row);
TransferTarget row_target(const TransferRow& row);
// "s3:<account>/<bucket>/<key>" of the object written, or "fs:<path>" of the file.
std::string row_endpoint(const TransferRow& row);

// A row's endpoint text as the pieces the row holds, so the claims can hash and compare it
// without building it. Refers to the row: used only while the row stays as it is.
class RowEndpoint {
 public:
  explicit RowEndpoint(const TransferRow& row);
  RowEndpoint(const RowEndpoint&) = delete;
  RowEndpoint& operator=(const RowEndpoint&) = delete;

  std::string text() const;
  // endpoint_hash of text().
  std::uint64_t hash() const;
  bool operator==(std::string_view text) const;

 private:
  void add(std::string_view part) { parts_[count_++] = part; }

  std::array<std::string_view, 7> parts_;
  std::size_t count_ = 0;
  std::string repaired_;  // a path that is not UTF-8, as the endpoint shows it
};

// FNV-1a of the text, which RowEndpoint computes piece by piece.
std::uint64_t endpoint_hash(std::string_view text);
RowExtras& row_extras(TransferRow& row);
// Made on first use.
const std::shared_ptr<RowSignals>& row_signals(TransferRow& row);

// Points the row at a new destination: an upload's key, a download's file, a copy's object.
void retarget_row(TextPool& texts, TransferRow& row, const TransferTarget& target, const std::string& upload_key);

}  // namespace qv::transfer
