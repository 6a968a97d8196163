#include "core/transfer/queue/transfer_row.h"

#include <charconv>

#include "core/transfer/grants/grants.h"

namespace qv::transfer {
namespace {

SplitText split_after_last_slash(TextPool& texts, std::string_view text) {
  const auto cut = text.rfind('/');
  if (cut == std::string_view::npos) return {{}, std::string(text)};
  return {texts.intern(text.substr(0, cut + 1)), std::string(text.substr(cut + 1))};
}

std::string local_text(const TransferRow& row) {
  std::string out(row.local.folder.view());
  out += row.local_name_is_key_name ? row.key.name : row.local.name;
  return out;
}

// The file of an upload or a download.
std::filesystem::path target_file(const TransferRow& row) {
  if (row.extras && row.extras->target_path) return *row.extras->target_path;
  return local_text(row);
}

RowDownload row_download(TextPool& texts, const DownloadTarget& download) {
  return {texts.intern(download.folder.native()), download.expected_etag, download.expected_checksum};
}

RowCopy row_copy(TextPool& texts, const CopyOrMoveTarget& copy) {
  return {texts.intern(copy.destination.account_context_id), texts.intern(copy.destination.bucket),
          split_after_last_slash(texts, copy.destination.key), copy.move, copy.route};
}

template <class T>
bool parse_decimal(std::string_view text, T& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string SplitText::text() const {
  std::string out(folder.view());
  out += name;
  return out;
}

std::string transfer_id_text(std::int64_t ms, std::uint64_t serial) {
  return "trf-" + std::to_string(ms) + "-" + std::to_string(serial);
}

std::optional<std::pair<std::int64_t, std::uint64_t>> parse_transfer_id(std::string_view id) {
  if (!id.starts_with("trf-")) return std::nullopt;
  id.remove_prefix(4);
  const auto dash = id.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::int64_t ms = 0;
  std::uint64_t serial = 0;
  const std::string_view ms_text = id.substr(0, dash);
  const std::string_view serial_text = id.substr(dash + 1);
  // Only the forms the table writes: a leading sign or zero would name the same row twice.
  if (ms_text.starts_with('-') || serial_text.starts_with('+')) return std::nullopt;
  if (!parse_decimal(ms_text, ms) || !parse_decimal(serial_text, serial)) return std::nullopt;
  if ((ms_text.size() > 1 && ms_text[0] == '0') || (serial_text.size() > 1 && serial_text[0] == '0'))
    return std::nullopt;
  return std::pair{ms, serial};
}

TransferRow make_transfer_row(TextPool& texts, std::uint64_t serial, std::int64_t id_ms, NewTransfer t) {
  TransferRow row;
  row.serial = serial;
  row.id_ms = id_ms;
  row.direction = t.direction;
  row.account = texts.intern(t.account_context_id);
  row.bucket = texts.intern(t.bucket);
  row.key = split_after_last_slash(texts, t.key);
  row.on_conflict = t.on_conflict;
  row.overwrite_confirmed = t.overwrite_confirmed;
  row.bytes_total = t.size;
  row.size = t.size;
  if (t.remapped_local_name) row_extras(row).remapped_local_name = std::move(t.remapped_local_name);
  const std::filesystem::path* file = nullptr;
  if (auto* upload = std::get_if<UploadTarget>(&t.target)) {
    row.size = upload->size;
    row.target = RowUpload{std::move(upload->planned)};
    file = &upload->source;
  } else if (auto* download = std::get_if<DownloadTarget>(&t.target)) {
    row.size = download->size;
    row.target = row_download(texts, *download);
    file = &download->file;
  } else {
    const auto& copy = std::get<CopyOrMoveTarget>(t.target);
    row.size = copy.size;
    row.target = row_copy(texts, copy);
  }
  if (file) {
    row.local = split_after_last_slash(texts, t.local_path.native());
    if (row.local.name == row.key.name) {
      row.local_name_is_key_name = true;
      row.local.name.clear();
      row.local.name.shrink_to_fit();
    }
    if (file->native() != t.local_path.native()) row_extras(row).target_path = std::move(*file);
  }
  return row;
}

std::string row_id(const TransferRow& row) { return transfer_id_text(row.id_ms, row.serial); }

TransferView row_view(const TransferRow& row) {
  TransferView view;
  view.transfer_id = row_id(row);
  view.direction = row.direction;
  view.account_context_id = row.account.view();
  view.bucket = row.bucket.view();
  view.key = row.key.text();
  if (const auto* copy = std::get_if<RowCopy>(&row.target)) {
    view.destination = TransferDestination{std::string(copy->account.view()), std::string(copy->bucket.view()),
                                           copy->key.text()};
    view.route = copy->route;
  } else {
    view.local_path = path_text(local_text(row));
  }
  view.failed_at = row.failed_at;
  view.move_refusal = row.move_refusal;
  view.verification = row.verification;
  view.state = row.state;
  view.bytes_done = row.bytes_done;
  view.bytes_total = row.bytes_total;
  if (row.extras) {
    view.remapped_local_name = row.extras->remapped_local_name;
    view.error = row.extras->error;
  }
  view.created_at = row.created_at;
  return view;
}

TransferTarget row_target(const TransferRow& row) {
  if (const auto* upload = std::get_if<RowUpload>(&row.target))
    return UploadTarget{target_file(row), row.size, upload->planned};
  if (const auto* download = std::get_if<RowDownload>(&row.target))
    return DownloadTarget{std::filesystem::path(std::string(download->folder.view())), target_file(row),
                          download->expected_etag, download->expected_checksum, row.size};
  const auto& copy = std::get<RowCopy>(row.target);
  return CopyOrMoveTarget{
      {std::string(copy.account.view()), std::string(copy.bucket.view()), copy.key.text()}, row.size, copy.move,
      copy.route};
}

std::string row_endpoint(const TransferRow& row) {
  if (std::holds_alternative<RowDownload>(row.target)) return "fs:" + path_text(target_file(row));
  std::string out = "s3:";
  const auto* copy = std::get_if<RowCopy>(&row.target);
  out += copy ? copy->account.view() : row.account.view();
  out += '/';
  out += copy ? copy->bucket.view() : row.bucket.view();
  out += '/';
  out += copy ? copy->key.text() : row.key.text();
  return out;
}

RowExtras& row_extras(TransferRow& row) {
  if (!row.extras) row.extras = std::make_unique<RowExtras>();
  return *row.extras;
}

const std::shared_ptr<RowSignals>& row_signals(TransferRow& row) {
  if (!row.signals) row.signals = std::make_shared<RowSignals>();
  return row.signals;
}

void retarget_row(TextPool& texts, TransferRow& row, const TransferTarget& target, const std::string& upload_key) {
  if (const auto* upload = std::get_if<UploadTarget>(&target)) {
    // The local name is kept whatever the new key is.
    const std::string local = local_text(row);
    row.key = split_after_last_slash(texts, upload_key);
    row.local = split_after_last_slash(texts, local);
    row.local_name_is_key_name = false;
    if (upload->source.native() != local) row_extras(row).target_path = upload->source;
    else if (row.extras) row.extras->target_path.reset();
    row.size = upload->size;
    row.target = RowUpload{upload->planned};
  } else if (const auto* download = std::get_if<DownloadTarget>(&target)) {
    row.local = split_after_last_slash(texts, download->file.native());
    row.local_name_is_key_name = false;
    if (row.extras) row.extras->target_path.reset();
    row.size = download->size;
    row.target = row_download(texts, *download);
  } else {
    const auto& copy = std::get<CopyOrMoveTarget>(target);
    row.size = copy.size;
    row.target = row_copy(texts, copy);
  }
}

}  // namespace qv::transfer
