/*
 * Answers each pick at once with an empty list or no path, the same result as a cancelled dialog,
 * so callers need no special case when there is no dialog to show.
 */
#include "core/transfer/grants.h"

namespace qv::transfer {

boost::asio::awaitable<std::vector<std::filesystem::path>> NoFilePicker::pick_upload_files() {
  co_return std::vector<std::filesystem::path>{};
}
boost::asio::awaitable<std::optional<std::filesystem::path>> NoFilePicker::pick_upload_folder() {
  co_return std::nullopt;
}
boost::asio::awaitable<std::optional<std::filesystem::path>> NoFilePicker::pick_download_dir() {
  co_return std::nullopt;
}
boost::asio::awaitable<std::optional<std::filesystem::path>> NoFilePicker::pick_sync_folder() {
  co_return std::nullopt;
}

}  // namespace qv::transfer
