// How a finished transfer was checked, as the front end sees it.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/transfer/checksums/checksum.h"

namespace qv::json {
class StreamWriter;
}

namespace qv::transfer {

struct TransferVerification {
  // Compared with its source by a whole-object checksum.
  struct Checksum {
    std::string algorithm;  // a ChecksumKind name
    bool operator==(const Checksum&) const = default;
  };
  // Only sizes (and versions) could be compared.
  struct SizeOnly {
    bool operator==(const SizeOnly&) const = default;
  };
  std::variant<Checksum, SizeOnly> method;
  bool operator==(const TransferVerification&) const = default;
};

// Checksum {kind's name}, or SizeOnly for none.
TransferVerification verification_of(std::optional<ChecksumKind> kind);

// Appends the member "verification": null, {"method":"SizeOnly"} or
// {"method":"Checksum","algorithm":"..."}; the caller writes the separating comma.
void serialize_verification(std::string& out, const std::optional<TransferVerification>& verification);
// The same member written in its place.
void serialize_verification(json::StreamWriter& w, const std::optional<TransferVerification>& verification);

}  // namespace qv::transfer
