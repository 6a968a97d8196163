/*
 * Holds the direct baseline reader to the tree reader, which serves as the reference: a text
 * passes when both refuse it, or when both accept it with equal version, target, entries and extra
 * members. Small builders wrap a fragment in the rest of a baseline file, so a case spells out
 * little more than the part it varies. The texts come from a table of edge cases, from nesting
 * around the depth limit, and from one small file cut or thinned at each byte. The last test
 * instead encodes entries built in memory and expects the direct reader to return them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sync/state/baseline.h"

namespace qv::sync::testing {
namespace {

// The direct reader must take exactly the texts the tree reader takes, and give the same file.
void expect_same_reading(std::string_view text, const std::string& label) {
  // The direct reader gives no reason for a refusal, so only the fact of refusing can be compared;
  // the tree reader's error serves just to explain a mismatch.
  const std::optional<BaselineFile> direct = read_baseline_text(text);
  const std::expected<BaselineFile, json::ReadError> tree = parse_baseline_tree(text);
  // A failed ASSERT returns from this helper only, so a caller's loop goes on to its next text.
  // The message picks its branch by `tree` because error() may be read only when there is no
  // value.
  ASSERT_EQ(direct.has_value(), tree.has_value())
      << label << (tree ? std::string(" (the tree reader takes it)") : " (tree: " + tree.error().describe() + ")");
  // Past the ASSERT both readers agree, so no value here means both refused. Returning also keeps
  // the lines below from dereferencing an empty result.
  if (!direct) return;
  EXPECT_EQ(direct->version, tree->version) << label;
  EXPECT_EQ(direct->target, tree->target) << label;
  EXPECT_EQ(direct->entries, tree->entries) << label;
  // Members the readers do not know are kept in `extra`, so a reader that skipped or altered one
  // would fail here even with all known fields equal.
  EXPECT_EQ(direct->extra, tree->extra) << label;
}

// A bare member with no comma on either side: each text that uses it supplies its own. It is a
// std::string so that raw literals can be joined to it with +.
const std::string kTarget =
    R"("target":{"accountContextId":"acct-1","bucket":"bucket","prefix":"photos/","folder":"/home/u/Photos"})";

// `entries` goes inside the entries object and `more` after its closing brace, still within the
// file object. `more` must therefore bring its own leading comma: `,"entries":{}` yields a file
// that names entries twice.
std::string file_with(std::string_view entries, std::string_view more = "") {
  return R"({"version":2,)" + kTarget + R"(,"entries":{)" + std::string(entries) + "}" + std::string(more) + "}";
}

// One entry at "a" whose members are `members`.
std::string one_entry(std::string_view members) { return file_with(R"("a":{)" + std::string(members) + "}"); }

// The fixed members end in a comma, so `member` must not be empty if the text is to be valid JSON.
// Passing `"localSize":1` gives an entry with localSize first and again last, which is how the
// rows on repeated members are made.
std::string entry_with(std::string_view member) {
  return one_entry(R"("localSize":1,"remoteSize":2,"syncedAt":3,)" + std::string(member));
}

// A row does not say whether its text should be accepted. The tree reader decides that at run
// time, so a label describes the input and not the expected result.
TEST(BaselineReader, ReadsWhatTheTreeReaderReadsAndRefusesWhatItRefuses) {
  // The inside of an entry without its braces, for rows where the path or the surrounding
  // structure is what varies.
  const std::string plain = R"("localSize":1,"remoteSize":2,"syncedAt":3)";
  // Texts are std::string because some hold a NUL. Those rows pass an explicit length, since
  // building from the literal alone would stop at the NUL: `{"version":2}` is 13 characters, so 14
  // keeps the NUL after it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a saved file", file_with(R"("a":{"localSize":5,"localMtimeNanos":7,"localHash":"h","remoteEtag":"\"e\"",)"
                                 R"("remoteSize":5,"syncedAt":9},"b/c":{)" + plain + "}")},
      // Repetitions.
      {"version twice", R"({"version":2,"version":2,)" + kTarget + "}"},
      {"target twice", R"({"version":2,)" + kTarget + "," + kTarget + "}"},
      {"entries twice", file_with("", R"(,"entries":{})")},
      {"a target member twice", R"({"version":2,"target":{"prefix":"x","accountContextId":"acct-1","bucket":"bucket",)"
                                R"("prefix":"photos/","folder":"/home/u/Photos"}})"},
      {"localSize twice", entry_with(R"("localSize":1)")},
      {"localMtimeNanos twice", entry_with(R"("localMtimeNanos":1,"localMtimeNanos":null)")},
      {"localHash twice", entry_with(R"("localHash":null,"localHash":"h")")},
      {"remoteEtag twice", entry_with(R"("remoteEtag":"e","remoteEtag":"e")")},
      {"remoteSize twice", entry_with(R"("remoteSize":2)")},
      {"syncedAt twice", entry_with(R"("syncedAt":3)")},
      {"an entry twice keeps the last whole", file_with(R"("a":{)" + plain + R"(,"x":1},"a":{)" + plain + "}")},
      {"an entry twice whose first repeats a member",
       file_with(R"("a":{)" + plain + R"(,"syncedAt":4},"a":{)" + plain + "}")},
      {"entries out of order", file_with(R"("b":{)" + plain + R"(},"a":{)" + plain + R"(},"b":{)" + plain + "}")},
      {"unknown members repeated", R"({"version":2,"u":1,"u":[2],)" + kTarget + R"(,"entries":{"a":{)" + plain +
                                       R"(,"n":{"k":1,"k":2},"n":true}}})"},
      {"an unknown target member repeated",
       R"({"version":2,"target":{"x":1,"x":{"y":[]},"accountContextId":"acct-1","bucket":"bucket","prefix":"photos/","folder":"/home/u/Photos"}})"},
      {"a known name inside an unknown member", R"({"version":2,"deep":{"version":1,"version":2},)" + kTarget + "}"},
      {"known names as entry paths", file_with(R"("localSize":{)" + plain + R"(},"localSize":{)" + plain + "}")},
      // Escapes.
      {"every short escape", file_with(R"("\"\\\/\b\f\n\r\t":{)" + plain + "}")},
      {"unicode escapes", file_with(R"("\u00e9\u00C9\u0000\u20ac\uD83D\uDE00":{)" + plain + "}")},
      {"a lone high surrogate", file_with(R"("\uD83D":{)" + plain + "}")},
      {"a high surrogate before a letter", file_with(R"("\uD83Dx":{)" + plain + "}")},
      {"a high surrogate before another escape", file_with(R"("\uD83D\u0041":{)" + plain + "}")},
      {"two high surrogates", file_with(R"("\uD83D\uD83D":{)" + plain + "}")},
      {"a lone low surrogate", file_with(R"("\uDE00":{)" + plain + "}")},
      {"a short unicode escape", file_with(R"("\u00e":{)" + plain + "}")},
      {"a bad hex digit", file_with(R"("\u00g0":{)" + plain + "}")},
      {"an unknown escape", file_with(R"("\x41":{)" + plain + "}")},
      {"an escaped etag", entry_with(R"("remoteEtag":"\"d41d8cd98f00b204e9800998ecf8427e\"")")},
      // Bytes of names.
      {"two, three and four byte UTF-8", file_with("\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf\":{" + plain + "}")},
      {"a byte that is no UTF-8", file_with("\"\xff\":{" + plain + "}")},
      {"a lone continuation byte", file_with("\"\x80\":{" + plain + "}")},
      {"an overlong slash", file_with("\"\xc0\xaf\":{" + plain + "}")},
      {"an overlong three byte form", file_with("\"\xe0\x80\xaf\":{" + plain + "}")},
      {"an encoded surrogate", file_with("\"\xed\xa0\x80\":{" + plain + "}")},
      {"past U+10FFFF", file_with("\"\xf4\x90\x80\x80\":{" + plain + "}")},
      {"a cut sequence", file_with("\"\xe2\x82\":{" + plain + "}")},
      {"a sequence cut by the quote", file_with("\"\xe2\":{" + plain + "}")},
      {"a raw control character", file_with("\"a\x01\":{" + plain + "}")},
      {"a raw tab", file_with("\"a\tb\":{" + plain + "}")},
      {"a raw DEL", file_with("\"a\x7f\":{" + plain + "}")},
      {"a raw NUL", file_with(std::string("\"a\0\":{", 6) + plain + "}")},
      {"bad UTF-8 in an unknown member", R"({"version":2,"x":")" "\xff" R"(",)" + kTarget + "}"},
      // Numbers at their limits.
      {"sizes at 2^64 - 1", one_entry(R"("localSize":18446744073709551615,"remoteSize":18446744073709551615,"syncedAt":0)")},
      {"a size at 2^64", one_entry(R"("localSize":18446744073709551616,"remoteSize":0,"syncedAt":0)")},
      {"a size of twenty digits and more", one_entry(R"("localSize":184467440737095516150,"remoteSize":0,"syncedAt":0)")},
      {"a negative size", one_entry(R"("localSize":-1,"remoteSize":0,"syncedAt":0)")},
      {"a size of minus zero", one_entry(R"("localSize":-0,"remoteSize":0,"syncedAt":0)")},
      {"a size with a leading zero", one_entry(R"("localSize":01,"remoteSize":0,"syncedAt":0)")},
      {"a size with a plus", one_entry(R"("localSize":+1,"remoteSize":0,"syncedAt":0)")},
      {"a size of 1.0", one_entry(R"("localSize":1.0,"remoteSize":0,"syncedAt":0)")},
      {"a size of 1e2", one_entry(R"("localSize":1e2,"remoteSize":0,"syncedAt":0)")},
      {"a size of 1E2", one_entry(R"("localSize":1E2,"remoteSize":0,"syncedAt":0)")},
      {"a size of a minus sign", one_entry(R"("localSize":-,"remoteSize":0,"syncedAt":0)")},
      {"a size as text", one_entry(R"("localSize":"1","remoteSize":0,"syncedAt":0)")},
      {"a null size", one_entry(R"("localSize":null,"remoteSize":0,"syncedAt":0)")},
      {"times at the signed limits", one_entry(R"("localSize":0,"localMtimeNanos":-9223372036854775808,"remoteSize":0,"syncedAt":9223372036854775807)")},
      {"a time below the signed range", one_entry(R"("localSize":0,"remoteSize":0,"syncedAt":-9223372036854775809)")},
      {"a time above the signed range", one_entry(R"("localSize":0,"remoteSize":0,"syncedAt":9223372036854775808)")},
      {"a mtime above the signed range", one_entry(R"("localSize":0,"localMtimeNanos":9223372036854775808,"remoteSize":0,"syncedAt":0)")},
      {"version at 2^32 - 1", R"({"version":4294967295,)" + kTarget + "}"},
      {"version at 2^32", R"({"version":4294967296,)" + kTarget + "}"},
      {"version minus zero", R"({"version":-0,)" + kTarget + "}"},
      {"numbers in unknown members", R"({"version":2,"n":[1.5e3,-0.0,99999999999999999999,-9223372036854775809,0.1E-2],)" + kTarget + "}"},
      {"an overflowing float in an unknown member", R"({"version":2,"n":1e400,)" + kTarget + "}"},
      {"a bare fraction in an unknown member", R"({"version":2,"n":.5,)" + kTarget + "}"},
      {"a cut exponent in an unknown member", R"({"version":2,"n":1e,)" + kTarget + "}"},
      // Literals, white space and what surrounds the object.
      {"literals in unknown members", R"({"version":2,"t":true,"f":false,"z":null,"s":"x",)" + kTarget + "}"},
      {"a cut literal", R"({"version":2,"t":tru,)" + kTarget + "}"},
      {"a literal run on", R"({"version":2,"t":nullx,)" + kTarget + "}"},
      {"a null hash run on", entry_with(R"("localHash":nullnull)")},
      {"a null target", R"({"version":2,"target":null})"},
      {"a target of another type", R"({"version":2,"target":[]})"},
      {"a target member of another type", R"({"version":2,"target":{"accountContextId":1,"bucket":"bucket","prefix":"photos/","folder":"/"}})"},
      {"a target without its folder", R"({"version":2,"target":{"accountContextId":"a","bucket":"b","prefix":"p"}})"},
      {"white space everywhere", " \t\r\n{ \"version\" : 2 , \"entries\" : { \"a\" : { \"localSize\" : 1 , \"remoteSize\" : 2 ,"
                                 " \"syncedAt\" : 3 } } }\n"},
      {"a form feed as white space", "{\"version\":2\f}"},
      {"a byte order mark", "\xef\xbb\xbf{\"version\":2}"},
      {"a byte order mark after a space", " \xef\xbb\xbf{\"version\":2}"},
      {"a cut byte order mark", "\xef\xbb{\"version\":2}"},
      {"a NUL after the object", std::string("{\"version\":2}\0", 14)},
      {"a comma before the end", R"({"version":2,})"},
      {"a comma at the start", R"({,"version":2})"},
      {"a missing comma", R"({"version":2 "u":1})"},
      {"a missing colon", R"({"version" 2})"},
      {"an unquoted name", R"({version:2})"},
      {"single quotes", R"({'version':2})"},
      {"an empty object", "{}"},
      {"an empty entry path", file_with(R"("":{)" + plain + "}")},
      {"an entry missing remoteSize", one_entry(R"("localSize":1,"syncedAt":3)")},
      {"an entry that is a list", file_with(R"("a":[])")},
      {"entries null", R"({"version":2,"entries":null})"},
      {"brackets that do not pair in an unknown member", R"({"version":2,"x":[1},)" + kTarget + "}"},
      {"an unclosed unknown member", R"({"version":2,"x":[[1])"},
      {"a quote in an unknown member's text", R"({"version":2,"x":["]\"["],)" + kTarget + "}"},
  };
  // The label is printed with each mismatch and is the only thing that tells which row failed.
  for (const auto& [label, text] : cases) expect_same_reading(text, label);
}

TEST(BaselineReader, NestingStopsAtTheSameDepth) {
  // The file object holds the top-level member, and the file, entries and entry objects hold an
  // entry's member: 512 containers in all are allowed.
  for (std::size_t depth : {510u, 511u, 512u, 513u}) {
    // At the top level the file object adds one container, so 511 arrays make 512 and reach the
    // limit, while 512 arrays make 513 and pass it.
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    expect_same_reading(R"({"version":2,"deep":)" + deep + "}", "top level at " + std::to_string(depth));
    // Three objects enclose the arrays here instead of one, so the same depth counts two
    // containers more than at the top level.
    expect_same_reading(entry_with(R"("deep":)" + deep), "in an entry at " + std::to_string(depth));
    // Builds the same depth out of objects, so that braces are counted as brackets are. A depth of
    // 2 gives `{"k":{"k":1}}`; the innermost object needs some value, and the number adds no
    // container.
    const std::string objects = [&] {
      std::string s;
      for (std::size_t i = 0; i < depth; ++i) s += "{\"k\":";
      s += "1";
      s += std::string(depth, '}');
      return s;
    }();
    expect_same_reading(R"({"version":2,"deep":)" + objects + "}", "objects at " + std::to_string(depth));
  }
}

// Damages a valid text at each position in turn, reaching states inside names, escapes, numbers
// and literals that a hand-written table would miss.
TEST(BaselineReader, EveryCutAndEveryDroppedByteOfASmallFileReadsAlike) {
  // Packs many token kinds into a short text: a byte order mark, an escaped and a raw é, a
  // fraction with exponent, literals, a null hash, escaped quotes and unknown members at both
  // levels.
  const std::string text =
      "\xef\xbb\xbf {\"version\":2,\"x\":{\"k\":[1,-2.5e1,true,null,\"s\\n\"]}," + kTarget +
      ",\"entries\":{\"a\\u00e9\xc3\xa9\":{\"localSize\":12,\"localMtimeNanos\":-7,\"localHash\":null,"
      "\"remoteEtag\":\"\\\"e\\\"\",\"remoteSize\":0,\"syncedAt\":9,\"later\":{\"v\":[]}},"
      "\"b\":{\"localSize\":1,\"remoteSize\":2,\"syncedAt\":3}}}\n";
  expect_same_reading(text, "whole");
  // The comparison above also passes when both readers refuse, so this makes sure that the damage
  // starts from an accepted text.
  ASSERT_TRUE(read_baseline_text(text));
  for (std::size_t n = 0; n < text.size(); ++n) {
    // Starts with the empty text at n = 0 and stops one byte short of the whole, which was
    // compared above.
    expect_same_reading(text.substr(0, n), "cut at " + std::to_string(n));
    // A dropped byte can leave a valid file with another value, such as localSize 12 becoming 2,
    // so the field comparison matters here as well as acceptance. At the last byte substr(n + 1)
    // starts at the end of the text, which is allowed and gives an empty string.
    expect_same_reading(text.substr(0, n) + text.substr(n + 1), "byte " + std::to_string(n) + " dropped");
  }
}

TEST(BaselineReader, ASavedFileReadsBackAsItWasWritten) {
  BaselineEntries entries;
  // The optional fields are left out on cycles of 3, 5 and 7. These share no factor, so any 105
  // consecutive values of i cover every mix of present and absent: i = 0 lacks all three, i = 1
  // has all three.
  for (int i = 0; i < 300; ++i) {
    BaselineEntry e;
    e.local_size = static_cast<std::uint64_t>(i) * 4096;
    // The int64_t operand makes the product 64-bit; 1.7e18 fits in the signed range. Adding i
    // varies the last digits, so a detour through a double would show as a changed value.
    if (i % 3 != 0) e.local_mtime_nanos = std::int64_t{1700000000} * 1000000000 + i;
    // The letter runs from a to f, so the text stays 64 hex digits; i = 8 gives 64 times c.
    if (i % 5 != 0) e.local_hash = std::string(64, static_cast<char>('a' + i % 6));
    if (i % 7 != 0) e.remote_etag = "\"" + std::to_string(i) + "\"";
    e.remote_size = e.local_size;
    e.synced_at = -i;
    if (i % 50 == 0) e.extra = {{"later", json::Value{{"v", i}}}};
    // For i = 12 the path is `d2/f "12"`, then a tab and é, so the quotes and the tab must survive
    // escaping. Having i in the path keeps all 300 paths distinct.
    entries.emplace("d" + std::to_string(i % 10) + "/f \"" + std::to_string(i) + "\"\t\xc3\xa9", std::move(e));
  }
  const BaselineTarget target{"acct", "bucket", "p", "/home/u/F"};
  const auto text = encode_baseline_file(target, entries, {{"z", 1}});
  // Encoding can fail, so its result is checked before it is dereferenced for the reader.
  ASSERT_TRUE(text);
  const auto read = read_baseline_text(*text);
  ASSERT_TRUE(read);
  // The version was not passed to the encoder, so this expects it to have written the current one
  // by itself.
  EXPECT_EQ(read->version, kBaselineVersion);
  EXPECT_EQ(read->target, target);
  EXPECT_EQ(read->entries, entries);
  EXPECT_EQ(read->extra, (JsonMembers{{"z", 1}}));
}

}  // namespace
}  // namespace qv::sync::testing
