#include "core/transfer/checksums/transfer_verification.h"

#include "base/json/writer.h"

namespace qv::transfer {

TransferVerification verification_of(std::optional<ChecksumKind> kind) {
  if (kind) return TransferVerification{TransferVerification::Checksum{std::string(checksum_kind_name(*kind))}};
  return TransferVerification{TransferVerification::SizeOnly{}};
}

void serialize_verification(std::string& out, const std::optional<TransferVerification>& verification) {
  out += "\"verification\":";
  if (!verification) {
    out += "null";
  } else if (const auto* checksum = std::get_if<TransferVerification::Checksum>(&verification->method)) {
    out += "{\"method\":\"Checksum\",\"algorithm\":";
    json::append_json_string(out, checksum->algorithm);
    out += '}';
  } else {
    out += "{\"method\":\"SizeOnly\"}";
  }
}

}  // namespace qv::transfer
