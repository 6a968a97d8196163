/*
 * Converts transfer journals between structs and JSON lines, derives their file names, and
 * recovers what it can from journals the full parse refuses. A full read goes from text to lines,
 * to strict JSON objects, to structs: a bad header loses the whole journal, a bad part only itself
 * and what follows. The file name is a digest of the transfer's identity, so the same transfer
 * finds its journal again while its progress fields change. The version check and the salvage
 * functions look at the first line alone, so they still work when later lines are damaged.
 */
#include "core/transfer/journal/journal_format.h"

#include <array>
#include <cstddef>
#include <limits>
#include <unordered_set>

#include "base/json/decode.h"
#include "base/json/stream_writer.h"
#include "base/json/strict_reader.h"
#include "base/text/utf8.h"
#include "platform/crypto/crypto.h"

namespace qv::transfer {
namespace {

// These tables are indexed by enum value, so each must keep the order of its enum. Changing a tag
// changes what journal_file_name returns, and existing journals would no longer be found.
constexpr std::string_view kDirectionNames[] = {"Upload", "Download", "Copy", "Move"};
constexpr std::string_view kDirectionTags[] = {"up", "down", "copy", "move"};
constexpr std::string_view kMoveStageNames[] = {"Copy", "Verify", "DeleteSource"};

template <class Enum, std::size_t N>
std::expected<Enum, json::ReadError> decode_name(const json::Value& v, const std::string& path,
                                                 const std::string_view (&names)[N]) {
  // The name as a string, or an object whose one member is the name with a null value.
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.get_ref<const std::string&>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    name = &v.begin().key();
  } else {
    return std::unexpected(json::ReadError{path, "expected a name"});
  }
  const std::string& text = *name;
  for (std::size_t i = 0; i < N; ++i) {
    // The position of the match becomes the enum value: "Download" and {"Download": null} both
    // match index 1 and give TransferDirection::Download. Case matters.
    if (text == names[i]) return static_cast<Enum>(i);
  }
  return std::unexpected(json::ReadError{path, "unknown name"});
}

// Parses one line as an object: duplicates refused, nothing but white space around it.
std::optional<json::Value> parse_line(std::string_view line) {
  auto parsed = json::parse_strict(line, json::ParseOptions{kMaxJournalLineBytes});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

std::optional<JournalHeader> decode_header(const json::Value& value) {
  JournalHeader h;
  json::ObjectReader r(value);
  r.required("version", h.version)
      .required("direction", h.direction,
                [](const json::Value& v, const std::string& p) {
                  return decode_name<TransferDirection>(v, p, kDirectionNames);
                })
      .required("accountContextId", h.account_context_id)
      .required("bucket", h.bucket)
      .required("key", h.key)
      .required("localPath", h.local_path)
      .required("totalBytes", h.total_bytes)
      .required("partSize", h.part_size)
      .optional("uploadId", h.upload_id)
      .optional("etag", h.etag)
      .optional("sourceModifiedNanos", h.source_modified_nanos)
      .optional("sourceFileId", h.source_file_id)
      .optional("destinationAccountContextId", h.destination_account_context_id)
      .optional("destinationBucket", h.destination_bucket)
      .optional("destinationKey", h.destination_key)
      .optional(
          "moveStage", h.move_stage,
          [](const json::Value& v, const std::string& p) { return decode_name<MoveStage>(v, p, kMoveStageNames); })
      .optional("moveDestinationEtag", h.move_destination_etag)
      .required("createdAt", h.created_at);
  // The one place where the outcome of the reads above is checked; members this version does not
  // know are passed over, not refused.
  if (!r.finish(json::UnknownMembers::Ignore)) return std::nullopt;
  return h;
}

std::optional<JournalPart> decode_part(const json::Value& value) {
  JournalPart p;
  json::ObjectReader r(value);
  r.required("part", p.part).required("bytes", p.bytes).optional("etag", p.etag).optional("checksum", p.checksum);
  if (!r.finish(json::UnknownMembers::Ignore)) return std::nullopt;
  return p;
}

// Splits at line feeds, dropping one carriage return before each; a final empty piece is no line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The pieces are views into the text, which must outlive them. "a\r\n\nb" gives "a", "" and "b":
  // an empty line in the middle is kept and later fails to parse.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string_view transfer_direction_name(TransferDirection direction) {
  return kDirectionNames[static_cast<std::size_t>(direction)];
}

std::string_view move_stage_name(MoveStage stage) { return kMoveStageNames[static_cast<std::size_t>(stage)]; }

std::string journal_file_name(const JournalHeader& header) {
  aws::Sha256Hasher hasher;
  return journal_file_name(hasher, header);
}

std::string journal_file_name(aws::Sha256Hasher& hasher, const JournalHeader& header) {
  auto feed = [&](std::string_view item) {
    // Each item is preceded by its length as eight little-endian bytes, so bucket "ab" with key
    // "c" and bucket "a" with key "bc" feed different bytes. A length of 258 goes in as 02 01 and
    // six zero bytes.
    std::uint64_t len = item.size();
    std::array<std::uint8_t, 8> le{};
    for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(len >> (8 * i));
    hasher.update(le);
    hasher.update(item);
  };
  // Only identity fields take part. The upload id, etags, sizes, move stage and creation time are
  // left out, so the name holds while they change.
  feed(kDirectionTags[static_cast<std::size_t>(header.direction)]);
  feed(header.account_context_id);
  feed(header.bucket);
  feed(header.key);
  feed(header.local_path);
  if (header.destination_account_context_id) feed(*header.destination_account_context_id);
  if (header.destination_bucket) feed(*header.destination_bucket);
  if (header.destination_key) feed(*header.destination_key);
  std::array<char, 64> hex;
  aws::hex_lower(hasher.finish(), hex);
  std::string name;
  name.reserve(hex.size() + 6);
  name.append(hex.data(), hex.size());
  name += ".jsonl";
  return name;
}

std::filesystem::path journal_path(const std::filesystem::path& dir, std::string_view name) {
  // As operator/ joins a relative name: a separator unless the folder is empty or ends in one.
  const std::string& head = dir.native();
  const bool separator = !head.empty() && head.back() != '/';
  std::string text;
  text.reserve(head.size() + 1 + name.size());
  text.append(head);
  if (separator) text.push_back('/');
  text.append(name);
  return std::filesystem::path(std::move(text));
}

std::string serialize_journal_header(const JournalHeader& h) {
  std::string out;
  out.reserve(128);
  json::StreamWriter w(out);
  // The member names must match those decode_header reads. uploadId and etag are passed as
  // optionals, so both members are written even when unset.
  w.begin_object()
      .member("version", h.version)
      .key("direction")
      .enumeration(h.direction, transfer_direction_name)
      .member("accountContextId", h.account_context_id)
      .member("bucket", h.bucket)
      .member("key", h.key)
      .member("localPath", h.local_path)
      .member("totalBytes", h.total_bytes)
      .member("partSize", h.part_size)
      .member("uploadId", h.upload_id)
      .member("etag", h.etag);
  // The members from here on are left out when absent.
  if (h.source_modified_nanos) w.member("sourceModifiedNanos", *h.source_modified_nanos);
  if (h.source_file_id) w.member("sourceFileId", *h.source_file_id);
  if (h.destination_account_context_id) w.member("destinationAccountContextId", *h.destination_account_context_id);
  if (h.destination_bucket) w.member("destinationBucket", *h.destination_bucket);
  if (h.destination_key) w.member("destinationKey", *h.destination_key);
  if (h.move_stage) w.key("moveStage").enumeration(*h.move_stage, move_stage_name);
  if (h.move_destination_etag) w.member("moveDestinationEtag", *h.move_destination_etag);
  w.member("createdAt", h.created_at).end_object();
  out += '\n';
  return out;
}

std::string serialize_journal_part(const JournalPart& p) {
  std::string out;
  json::StreamWriter w(out);
  // The line feed is left to the caller: without it the next part would run into this one and the
  // reader would stop there.
  w.begin_object().member("part", p.part).member("bytes", p.bytes);
  if (p.etag) w.member("etag", *p.etag);
  if (p.checksum) w.member("checksum", *p.checksum);
  w.end_object();
  return out;
}

std::optional<JournalContents> parse_transfer_journal(std::string_view text) {
  // Checked over the whole text, so one invalid byte sequence anywhere rejects the journal and not
  // just the line it is in.
  if (text.size() > kMaxJournalFileBytes || !is_valid_utf8(text)) return std::nullopt;
  std::vector<std::string_view> lines = split_lines(text);
  if (lines.empty() || lines.size() - 1 > kMaxJournalPartLines) return std::nullopt;
  auto header_value = parse_line(lines.front());
  if (!header_value) return std::nullopt;
  auto header = decode_header(*header_value);
  if (!header || header->version != kJournalVersion) return std::nullopt;
  JournalContents contents{std::move(*header), {}};
  // A set, not a scan of the kept parts: a journal may hold 100,000 lines.
  std::unordered_set<std::uint64_t> seen;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto value = parse_line(lines[i]);
    // Whatever follows a broken line is dropped even if it is well formed. Lines for parts 1, 2,
    // 2, a broken one and 3 yield parts 1 and 2.
    if (!value) break;
    auto part = decode_part(*value);
    if (!part) break;
    if (seen.insert(part->part).second) contents.parts.push_back(std::move(*part));
  }
  return contents;
}

std::expected<std::string, file::StoredFileError> read_journal_text(const std::filesystem::path& path) {
  return file::read_stored_file(path, kMaxJournalFileBytes);
}

std::optional<JournalHeader> salvage_oversized_journal(const std::filesystem::path& path) {
  auto head = file::read_stored_file_part(path, kMaxJournalLineBytes, file::Window::Head);
  if (!head) return std::nullopt;
  const std::size_t end = head->bytes.find('\n');
  // With no line feed in a window that did not reach the end of the file, the first line is cut
  // short and cannot be used. If the window held the whole file, end stays npos and substr takes
  // everything.
  if (end == std::string::npos && !head->whole) return std::nullopt;
  return salvage_journal_upload(std::string_view(head->bytes).substr(0, end));
}

bool is_newer_journal(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  auto value = parse_line(line);
  if (!value) return false;
  auto version = value->find("version");
  // A missing, negative, fractional or textual version does not count as a later one.
  if (version == value->end() || !version->is_number_unsigned()) return false;
  // Compared at 64 bits: narrowed to 32, a version of 4294967298 would turn into 2 and look
  // current.
  return version->get<std::uint64_t>() > kJournalVersion;
}

std::optional<JournalHeader> salvage_journal_upload(std::string_view text) {
  auto value = parse_line(text.substr(0, text.find('\n')));
  if (!value) return std::nullopt;
  JournalHeader h;
  std::string upload_id;
  json::ObjectReader r(*value);
  // The version is not examined, so a first line of another format version serves as long as these
  // members are present. The direction stays Upload whatever the line says, so callers must not
  // draw conclusions from it.
  r.required("accountContextId", h.account_context_id)
      .required("bucket", h.bucket)
      .required("key", h.key)
      .required("uploadId", upload_id)
      .optional("destinationAccountContextId", h.destination_account_context_id)
      .optional("destinationBucket", h.destination_bucket)
      .optional("destinationKey", h.destination_key);
  if (!r.finish(json::UnknownMembers::Ignore)) return std::nullopt;
  if (h.account_context_id.empty() || h.bucket.empty() || h.key.empty() || upload_id.empty()) return std::nullopt;
  h.upload_id = std::move(upload_id);
  return h;
}

std::optional<JournalContents> read_transfer_journal_file(const std::filesystem::path& path) {
  auto text = read_journal_text(path);
  if (!text) return std::nullopt;
  return parse_transfer_journal(*text);
}

bool is_jsonl_file(const std::filesystem::path& path) {
  std::filesystem::path name = path.filename();
  std::string text = name.string();
  if (text.empty() || text == "." || text == "..") return false;
  // The last dot decides, and a leading one starts no extension: "a.jsonl" passes, while ".jsonl",
  // "a.JSONL" and "a.jsonl.tmp" do not.
  std::size_t dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return text.compare(dot + 1, std::string::npos, "jsonl") == 0;
}

}  // namespace qv::transfer
