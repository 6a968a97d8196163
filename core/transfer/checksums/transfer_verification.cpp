#include "core/transfer/checksums/transfer_verification.h"

#include "base/json/writer.h"

namespace qv::transfer {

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
