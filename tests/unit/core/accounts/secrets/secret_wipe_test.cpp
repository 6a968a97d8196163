// Watches every buffer freed through operator delete for a marker text, so a secret left in a
// freed buffer (spare capacity and short-string leftovers included) fails the test.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "core/accounts/secrets/secret_blob.h"
#include "core/accounts/secrets/secret_blob_json.h"

#if !defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer this stays undefined, which leaves out both the replaced operators and
// all tests that rely on them.
#define QV_WATCH_FREES 1

namespace {

constexpr std::string_view kMarker = "Zq7Mk";
// Per thread, so blocks freed by other threads during a test are not counted.
thread_local bool watching = false;
std::atomic<int> freed_with_marker{0};

// Runs inside operator delete, so it must not allocate or free through the operators itself; a
// string_view search over the raw bytes does neither.
void inspect(void* p, std::size_t n) {
  if (!watching || p == nullptr) return;
  const std::string_view bytes(static_cast<const char*>(p), n);
  if (bytes.find(kMarker) != std::string_view::npos) ++freed_with_marker;
}

// The look has to come before std::free, after which the bytes may no longer be read.
// malloc_usable_size gives the whole block, not just the part a string was using.
void release(void* p) {
  if (p != nullptr) inspect(p, malloc_usable_size(p));
  std::free(p);
}

}  // namespace

// malloc may return null for zero bytes, which would look like exhaustion here, so one byte is
// requested instead. Memory must come from malloc because release hands it to malloc_usable_size
// and free.
void* operator new(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
#endif

namespace qv::accounts {
namespace {

#ifdef QV_WATCH_FREES
// Counts freed buffers that held the marker while `body` runs on this thread.
template <class F>
int marked_frees(F body) {
  freed_with_marker = 0;
  watching = true;
  body();
  watching = false;
  return freed_with_marker.load();
}

// The five marker characters fit in the string's internal buffer, so growing to `length` frees no
// heap block that holds them. A length under five would cut the marker short.
std::string marked(std::size_t length) {
  std::string s(kMarker);
  s.resize(length, 'x');
  return s;
}

// Joins texts in one allocation, so the test itself frees no marked buffer.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t n = 0;
  for (std::string_view p : parts) n += p.size();
  std::string out;
  out.reserve(n);
  for (std::string_view p : parts) out += p;
  return out;
}

// Proves the zero counts below mean something: resize(6) writes a terminator at index 6, behind
// the marker at 0 to 4, so the one heap block is freed with the marker intact.
TEST(SecretWipe, DetectorSeesAnUnwipedBuffer) {
  EXPECT_EQ(marked_frees([] {
              std::string plain = marked(40);
              plain.resize(6);  // the marker stays in the buffer
            }),
            1);
}

TEST(SecretWipe, WipeCoversSpareCapacity) {
  EXPECT_EQ(marked_frees([] {
              std::string s(200, 'x');
              // Replaces five characters by five, so the string keeps its block and no copy is
              // left elsewhere.
              s.replace(150, kMarker.size(), kMarker);
              s.resize(10);  // the marker now lies in the spare capacity only
              wipe_secret_text(s);
              EXPECT_TRUE(s.empty());
            }),
            0);
}

TEST(SecretWipe, BlobCopiesMovesAndAssignmentsLeaveNothing) {
  EXPECT_EQ(marked_frees([] {
              SecretBlob a;
              a.access_key_id = marked(8);  // short-string buffer
              a.secret_access_key = marked(64);
              a.session_token = marked(5000);
              SecretBlob b = a;
              SecretBlob c = std::move(b);
              SecretBlob d;
              // Neither a nor c sets external_id, so the assignment from c must discard this
              // marked buffer, not merely overwrite it.
              d.external_id = marked(100);
              d = c;
              d = std::move(c);
              c = a;
              drop_secret_blob(a);
              EXPECT_FALSE(a.secret_access_key);
            }),
            0);
}

TEST(SecretWipe, JsonWriteAndReadLeaveNothing) {
  EXPECT_EQ(marked_frees([] {
              SecretBlob blob;
              blob.access_key_id = marked(12);
              blob.secret_access_key = concat({kMarker, std::string(35, 'x'), "\"\n\\"});
              blob.sso_refresh_token = marked(100000);
              const SecretBuffer json = secret_blob_to_json(blob);
              auto back = secret_blob_from_json(json.text);
              // A failed ASSERT leaves only the lambda; the count around it is still compared.
              ASSERT_TRUE(back);
              EXPECT_EQ(*back, blob);
              // Dropping the opening brace of the written JSON and putting a new start before it
              // gives one object whose first member is unknown and nested, so the skipping path
              // handles the marker too.
              std::string with_unknown =
                  concat({"{\"note\":{\"k\":[\"Zq7Mk-in-unknown\"]},", std::string_view(json.text).substr(1)});
              EXPECT_TRUE(secret_blob_from_json(with_unknown));
              wipe_secret_text(with_unknown);
            }),
            0);
}

TEST(SecretWipe, FailedReadLeavesNothing) {
  EXPECT_EQ(marked_frees([] {
              // The first value, 300 characters long, has been read by the time the repeated key
              // makes the reader fail.
              std::string text = concat({"{\"secretAccessKey\":\"", kMarker, std::string(295, 'x'), "\",\"secretAccessKey\":\"x\"}"});
              EXPECT_FALSE(secret_blob_from_json(text));
              // The invalid escape comes after 50 good characters, so a partly decoded value has
              // to be cleaned up.
              std::string cut = concat({"{\"externalId\":\"", kMarker, std::string(45, 'x'), "\\q\"}"});
              EXPECT_FALSE(secret_blob_from_json(cut));
              // The inputs are the test's own plain strings and would be counted if they were
              // freed unwiped.
              wipe_secret_text(text);
              wipe_secret_text(cut);
            }),
            0);
}
#endif

}  // namespace
}  // namespace qv::accounts
