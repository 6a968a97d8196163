/*
 * Converts between the full description of a transfer and the compact row kept in the table.
 * `make_transfer_row` splits paths and keys into a pooled folder and an own name and stores rare
 * values in extras; `row_view` and `row_target` put the full texts together again. The id
 * functions write and strictly read the text that names a row. `RowEndpoint` describes the
 * destination in pieces, so that it can be hashed and compared without joining them.
 */
#include "core/transfer/queue/transfer_row.h"

#include <charconv>

#include "base/text/utf8.h"

namespace qv::transfer {
namespace {

// The slash stays with the folder, so folder plus name gives back the exact text: "docs/a.txt"
// becomes "docs/" and "a.txt", and "docs/" becomes "docs/" and an empty name. Without a slash the
// folder is empty.
SplitText split_after_last_slash(TextPool& texts, std::string_view text) {
  const auto cut = text.rfind('/');
  if (cut == std::string_view::npos) return {{}, std::string(text)};
  return {texts.intern(text.substr(0, cut + 1)), std::string(text.substr(cut + 1))};
}

// With the flag set `row.local.name` is empty and the key's name stands in for it, so the local
// name must be read through here.
std::string_view local_name(const TransferRow& row) {
  return row.local_name_is_key_name ? row.key.name : row.local.name;
}

std::string local_text(const TransferRow& row) {
  const std::string_view folder = row.local.folder.view();
  const std::string_view name = local_name(row);
  std::string out;
  out.reserve(folder.size() + name.size());
  out.append(folder).append(name);
  return out;
}

// The file of an upload or a download.
std::filesystem::path target_file(const TransferRow& row) {
  // A separate path exists only when the file's real path differs from the local path the row
  // holds.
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

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// Works byte by byte, so hashing pieces in turn, each from the last result, equals hashing the
// joined text. The cast keeps a byte above 127 from being sign-extended into the upper bits.
std::uint64_t fnv1a(std::uint64_t hash, std::string_view text) {
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * kFnvPrime;
  return hash;
}

template <class T>
bool parse_decimal(std::string_view text, T& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The number must fill the whole text: "12x" stops early and an overflow sets `ec`, and both are
  // refused.
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string SplitText::text() const {
  const std::string_view head = folder.view();
  std::string out;
  out.reserve(head.size() + name.size());
  out.append(head).append(name);
  return out;
}

std::string transfer_id_text(std::int64_t ms, std::uint64_t serial) {
  // Each number takes at most 20 characters.
  std::array<char, 20> ms_text;
  std::array<char, 20> serial_text;
  const std::size_t ms_size =
      static_cast<std::size_t>(std::to_chars(ms_text.data(), ms_text.data() + ms_text.size(), ms).ptr - ms_text.data());
  const std::size_t serial_size = static_cast<std::size_t>(
      std::to_chars(serial_text.data(), serial_text.data() + serial_text.size(), serial).ptr - serial_text.data());
  std::string id;
  // For 1700 and 42 this is 4 + 4 + 1 + 2 = 11, the length of "trf-1700-42".
  id.reserve(4 + ms_size + 1 + serial_size);
  id.append("trf-").append(ms_text.data(), ms_size).append(1, '-').append(serial_text.data(), serial_size);
  return id;
}

std::optional<std::pair<std::int64_t, std::uint64_t>> parse_transfer_id(std::string_view id) {
  if (!id.starts_with("trf-")) return std::nullopt;
  id.remove_prefix(4);
  // The first dash after the prefix parts the numbers. A negative time would begin with that dash,
  // leaving an empty first number, which does not parse.
  const auto dash = id.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::int64_t ms = 0;
  std::uint64_t serial = 0;
  const std::string_view ms_text = id.substr(0, dash);
  const std::string_view serial_text = id.substr(dash + 1);
  // Only the forms the table writes: a leading sign or zero would name the same row twice.
  if (ms_text.starts_with('-') || serial_text.starts_with('+')) return std::nullopt;
  if (!parse_decimal(ms_text, ms) || !parse_decimal(serial_text, serial)) return std::nullopt;
  // "0" itself passes, but "trf-17-05" is refused, so it cannot stand for "trf-17-5".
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
  // `bytes_total` keeps the size given with the transfer, while `row.size` is replaced below by
  // the target's own and is what `row_target` hands back.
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
  // Stays null for a copy, which has no local file and leaves `row.local` empty.
  if (file) {
    row.local = split_after_last_slash(texts, t.local_path.native());
    // For key "docs/a.txt" and local path "/tmp/a.txt" the name "a.txt" is stored once, with the
    // key. From then on the local name follows `row.key.name`, which `retarget_row` has to allow
    // for.
    if (row.local.name == row.key.name) {
      row.local_name_is_key_name = true;
      row.local.name.clear();
      row.local.name.shrink_to_fit();
    }
    // Compared before the move, which empties the path inside `t`. When both paths agree no extras
    // are needed for it.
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
  // A copy's view has a destination and a route but no local path; an upload's or download's has
  // the reverse.
  if (const auto* copy = std::get_if<RowCopy>(&row.target)) {
    view.destination =
        TransferDestination{std::string(copy->account.view()), std::string(copy->bucket.view()), copy->key.text()};
    view.route = copy->route;
  } else {
    // What path_text shows of the path, without making a path of it first.
    view.local_path = local_text(row);
    // Only the view's text is repaired; the row keeps the original bytes, which `row_target` needs
    // to reach the file.
    if (!is_valid_utf8(view.local_path)) view.local_path = repair_utf8(view.local_path);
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

// Rebuilds the target by copying from the row, so the row stays whole and can be asked again.
TransferTarget row_target(const TransferRow& row) {
  if (const auto* upload = std::get_if<RowUpload>(&row.target))
    return UploadTarget{target_file(row), row.size, upload->planned};
  if (const auto* download = std::get_if<RowDownload>(&row.target))
    return DownloadTarget{std::filesystem::path(download->folder.view()), target_file(row), download->expected_etag,
                          download->expected_checksum, row.size};
  const auto& copy = std::get<RowCopy>(row.target);
  return CopyOrMoveTarget{{std::string(copy.account.view()), std::string(copy.bucket.view()), copy.key.text()},
                          row.size,
                          copy.move,
                          copy.route};
}

std::string row_endpoint(const TransferRow& row) { return RowEndpoint(row).text(); }

// A download claims its file, an upload its own bucket and key, a copy its destination. Copying to
// "docs/a.txt" gives seven pieces: "s3:", account, "/", bucket, "/", "docs/" and "a.txt".
RowEndpoint::RowEndpoint(const TransferRow& row) {
  if (std::holds_alternative<RowDownload>(row.target)) {
    add("fs:");
    if (row.extras && row.extras->target_path) {
      add(row.extras->target_path->native());
    } else {
      add(row.local.folder.view());
      add(local_name(row));
    }
    // The path as path_text shows it. Pieces that are each UTF-8 join into UTF-8; otherwise the
    // whole path is repaired at once, as path_text does.
    bool valid = true;
    // Starts at 1 to leave out the "fs:" prefix.
    for (std::size_t i = 1; i < count_; ++i) valid = valid && is_valid_utf8(parts_[i]);
    if (!valid) {
      std::string bytes;
      for (std::size_t i = 1; i < count_; ++i) bytes.append(parts_[i]);
      repaired_ = repair_utf8(bytes);
      // Drops all pieces but the prefix, so the repaired path takes the place of the raw ones.
      count_ = 1;
      add(repaired_);
    }
    return;
  }
  const auto* copy = std::get_if<RowCopy>(&row.target);
  const SplitText& key = copy ? copy->key : row.key;
  add("s3:");
  add(copy ? copy->account.view() : row.account.view());
  add("/");
  add(copy ? copy->bucket.view() : row.bucket.view());
  add("/");
  add(key.folder.view());
  add(key.name);
}

std::string RowEndpoint::text() const {
  std::size_t size = 0;
  for (std::size_t i = 0; i < count_; ++i) size += parts_[i].size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < count_; ++i) out.append(parts_[i]);
  return out;
}

// Must equal `endpoint_hash` of `text()`, since claims are stored under this hash and looked up
// under the other.
std::uint64_t RowEndpoint::hash() const {
  std::uint64_t hash = kFnvOffset;
  for (std::size_t i = 0; i < count_; ++i) hash = fnv1a(hash, parts_[i]);
  return hash;
}

bool RowEndpoint::operator==(std::string_view text) const {
  // Strips each piece off the front in turn. Against "fs:/tmp/" and "a", the text "fs:/tmp/ab"
  // leaves "b" over and is not equal.
  for (std::size_t i = 0; i < count_; ++i) {
    if (!text.starts_with(parts_[i])) return false;
    text.remove_prefix(parts_[i].size());
  }
  return text.empty();
}

std::uint64_t endpoint_hash(std::string_view text) { return fnv1a(kFnvOffset, text); }

RowExtras& row_extras(TransferRow& row) {
  if (!row.extras) row.extras = std::make_unique<RowExtras>();
  return *row.extras;
}

// Created on first use, and again after `store_transfer_state` dropped them at a finish. The
// result refers to the row's own pointer, so whoever outlives that must copy it.
const std::shared_ptr<RowSignals>& row_signals(TransferRow& row) {
  if (!row.signals) row.signals = std::make_shared<RowSignals>();
  return row.signals;
}

// Changes the row's endpoint but not the queue's claims: the caller releases the claim before this
// and claims again after it. `bytes_total` is left as it was.
void retarget_row(TextPool& texts, TransferRow& row, const TransferTarget& target, const std::string& upload_key) {
  if (const auto* upload = std::get_if<UploadTarget>(&target)) {
    // The local name is kept whatever the new key is.
    const std::string local = local_text(row);
    // The local text was read first because its name may live in the key. With "/tmp/a.txt"
    // sharing the name of "docs/a.txt", a new key "docs/b.txt" would otherwise turn the local path
    // into "/tmp/b.txt".
    row.key = split_after_last_slash(texts, upload_key);
    row.local = split_after_last_slash(texts, local);
    // The name is now stored in full, so the flag must go, or `local_name` would answer with the
    // new key's name.
    row.local_name_is_key_name = false;
    if (upload->source.native() != local)
      row_extras(row).target_path = upload->source;
    else if (row.extras)
      row.extras->target_path.reset();
    row.size = upload->size;
    row.target = RowUpload{upload->planned};
  } else if (const auto* download = std::get_if<DownloadTarget>(&target)) {
    row.local = split_after_last_slash(texts, download->file.native());
    row.local_name_is_key_name = false;
    // `row.local` now holds the file's exact path, and an older separate path would override it in
    // `target_file`.
    if (row.extras) row.extras->target_path.reset();
    row.size = download->size;
    row.target = row_download(texts, *download);
  } else {
    const auto& copy = std::get<CopyOrMoveTarget>(target);
    row.size = copy.size;
    // Only the destination side is replaced; `row.key` goes on naming the source.
    row.target = row_copy(texts, copy);
  }
}

}  // namespace qv::transfer
