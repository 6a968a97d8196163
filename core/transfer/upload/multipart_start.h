// Opening the multipart upload a run writes into, shared by uploads and copies: the saved
// upload kept when the service still has it, else a new one recorded in the journal, with the
// uploads a create whose answer was lost may have left open given up.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string_view>
#include <vector>

#include "core/errors/core_error.h"
#include "core/transfer/control/part_retry.h"
#include "core/transfer/journal/journal_format.h"
#include "core/transfer/upload/multipart_target.h"
#include "core/transfer/upload/upload_part_plan.h"
#include "platform/aws/s3/s3_multipart.h"

namespace qv::async {
class Clock;
}

namespace qv::transfer {

class TransferJournal;
struct TransferControl;

// The start's log lines and error context in the words of its engine.
struct MultipartStartTexts {
  std::string_view log_target;
  std::string_view resuming;          // INFO when the saved upload is kept
  std::string_view create_operation;  // the operation errors of the create name
  std::string_view not_journalled;    // WARN when a new upload could neither be journalled nor aborted
};

struct MultipartStart {
  const MultipartTarget& target;  // its upload id is ignored: the journal says which one
  const PartPlan& plan;
  TransferStep create_step;
  // A new upload's CreateMultipartUpload, bucket and key included.
  aws::s3::CreateMultipartUploadRequest create;
  MultipartStartTexts texts;
};

struct StartedMultipart {
  std::vector<JournalPart> kept;  // ascending; none for a new upload
  bool resumed = false;           // the saved upload, not one this run created
};

// Afterwards the journal's header holds the upload id. Only a saved upload the service no
// longer knows is replaced; a refusal, a cancel or a transient failure end the call and leave
// it to a later run.
boost::asio::awaitable<std::expected<StartedMultipart, CoreError>> start_or_resume_multipart(
    const MultipartStart& start, TransferJournal& journal, TransferControl& control, async::Clock& clock);

}  // namespace qv::transfer
