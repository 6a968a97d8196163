/*
 * Turns the checksum kind a transfer was compared by into a verification record and writes that
 * record as a JSON member.
 */
#include "core/transfer/checksums/transfer_verification.h"

#include "base/json/stream_writer.h"

namespace qv::transfer {

TransferVerification verification_of(std::optional<ChecksumKind> kind) {
  if (kind) return TransferVerification{TransferVerification::Checksum{std::string(checksum_kind_name(*kind))}};
  return TransferVerification{TransferVerification::SizeOnly{}};
}

void serialize_verification(json::StreamWriter& w, const std::optional<TransferVerification>& verification) {
  w.key("verification");
  // No record is written as null, which differs from SizeOnly, where a check did take place. The
  // key is written in either case.
  if (!verification) {
    w.null();
  } else if (const auto* checksum = std::get_if<TransferVerification::Checksum>(&verification->method)) {
    w.begin_object().member("method", "Checksum").member("algorithm", checksum->algorithm).end_object();
  } else {
    w.begin_object().member("method", "SizeOnly").end_object();
  }
}

void serialize_verification(std::string& out, const std::optional<TransferVerification>& verification) {
  json::StreamWriter w(out);
  serialize_verification(w, verification);
}

}  // namespace qv::transfer
