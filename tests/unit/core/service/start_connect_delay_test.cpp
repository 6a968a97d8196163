#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "core/service/service_start_connect.h"

namespace qv {
namespace {

using std::chrono::milliseconds;

TEST(StartConnectDelay, DoublesFromTheFirstWaitUpToTheLongest) {
  const StartConnectRetry retry;
  struct Case {
    std::uint32_t failures;
    milliseconds delay;
  };
  const Case cases[] = {
      {1, milliseconds(5000)},   {2, milliseconds(10000)},  {3, milliseconds(20000)},
      {6, milliseconds(160000)}, {7, milliseconds(300000)}, {8, milliseconds(300000)},
      // No overflow however long the network stays away.
      {std::numeric_limits<std::uint32_t>::max(), milliseconds(300000)},
  };
  for (const Case& c : cases) EXPECT_EQ(start_connect_delay(retry, c.failures), c.delay) << c.failures;
}

TEST(StartConnectDelay, AShortenedFirstWaitKeepsTheSameCeiling) {
  const StartConnectRetry retry{milliseconds(100), std::chrono::minutes(5)};
  EXPECT_EQ(start_connect_delay(retry, 1), milliseconds(100));
  EXPECT_EQ(start_connect_delay(retry, 4), milliseconds(800));
  EXPECT_EQ(start_connect_delay(retry, 40), milliseconds(300000));
}

}  // namespace
}  // namespace qv
