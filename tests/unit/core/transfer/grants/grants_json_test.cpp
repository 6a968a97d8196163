/*
 * Compares whole strings for grants, grant lists, picked values and drop events, so a change in
 * member order, spacing or escaping fails here.
 */
#include <gtest/gtest.h>

#include "core/transfer/grants/drops.h"
#include "core/transfer/grants/grants_json.h"

namespace qv::transfer {
namespace {

// The path holds quotes, which must come out escaped, and the UTF-8 bytes of U+FFFD, which must
// pass through as they are.
const Grant kFile{"grt-1-0", "/tmp/a \"b\"\xef\xbf\xbd", false, 12, GrantAccess::Read};
const Grant kFolder{"grt-2-1", "/tmp/d", true, std::nullopt, GrantAccess::Sync};

TEST(GrantJson, MembersInOrderWrittenCompactly) {
  EXPECT_EQ(grant_json(kFile),
            "{\"grantId\":\"grt-1-0\",\"path\":\"/tmp/a \\\"b\\\"\xef\xbf\xbd\",\"isDir\":false,\"size\":12,\"access\":\"Read\"}");
  EXPECT_EQ(grant_json(kFolder),
            "{\"grantId\":\"grt-2-1\",\"path\":\"/tmp/d\",\"isDir\":true,\"size\":null,\"access\":\"Sync\"}");
}

TEST(GrantJson, ListsAndPickedValues) {
  EXPECT_EQ(grant_list_json({}), "[]");
  const std::vector<Grant> both{kFolder, kFolder};
  // The same grant twice shows that a list keeps duplicates.
  EXPECT_EQ(grant_list_json(both), "[" + grant_json(kFolder) + "," + grant_json(kFolder) + "]");
  EXPECT_EQ(picked_grant_to_value(std::nullopt), "null");
  EXPECT_EQ(picked_grant_to_value(kFolder), grant_json(kFolder));
}

TEST(DropEventJson, TaggedByEvent) {
  EXPECT_EQ(drop_event_json(DropHover{}), "{\"event\":\"Hover\"}");
  EXPECT_EQ(drop_event_json(DropCancelled{}), "{\"event\":\"Cancelled\"}");
  EXPECT_EQ(drop_event_json(DropDropped{}), "{\"event\":\"Dropped\",\"grants\":[],\"rejected\":0}");
  // 4294967295 is the largest 32-bit unsigned value; written through a signed 32-bit type it would
  // come out as -1.
  EXPECT_EQ(drop_event_json(DropDropped{{kFolder}, 4294967295u}),
            "{\"event\":\"Dropped\",\"grants\":[" + grant_json(kFolder) + "],\"rejected\":4294967295}");
}

}  // namespace
}  // namespace qv::transfer
