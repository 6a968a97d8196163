// The files an upload request stands for: picked files as they are now, picked folders walked
// breadth-first without following links, every file given its object key.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/core_error.h"
#include "core/transfer/grants/grants.h"
#include "core/transfer/upload/upload_job.h"

namespace qv::transfer {

struct UploadCandidate {
  std::string key;
  std::filesystem::path local_path;
  std::uint64_t size = 0;
  // What the file was when the request was made (the walk's lstat, or a picked file's stat),
  // for the run to hold the file to.
  std::optional<SourceSnapshot> planned;
  bool operator==(const UploadCandidate&) const = default;
};

struct UploadWalkLimits {
  std::uint64_t max_candidates = 100000;  // across every source of one request
  std::uint64_t max_depth = 32;           // folder levels read below a picked folder
};

// Every source in request order; all or nothing. Runs on a runtime with a blocking pool.
boost::asio::awaitable<std::expected<std::vector<UploadCandidate>, CoreError>> gather_upload_candidates(
    const GrantTable& grants, std::vector<std::string> sources, std::string key_prefix, UploadWalkLimits limits);

}  // namespace qv::transfer
