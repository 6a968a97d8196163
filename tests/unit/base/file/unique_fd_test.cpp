/*
 * Follows the two ends of a pipe through construction, moves and scope exit of UniqueFd, asking
 * the kernel after the steps that matter which descriptors are still open.
 */
#include "base/file/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace qv::file {
namespace {

// F_GETFD changes nothing and fails on a number that is not an open descriptor.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, AMoveHandsTheDescriptorOnAndEachIsClosedOnce) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const int first = ends[0];
  const int second = ends[1];
  {
    UniqueFd a(first);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), first);
    UniqueFd c(second);
    c = std::move(b);  // closes what c held
    EXPECT_FALSE(is_open(second));
    EXPECT_TRUE(is_open(first));
    // The alias makes this a self-move without the compiler warning about it.
    auto& same = c;
    c = std::move(same);
    EXPECT_EQ(c.get(), first) << "moving onto itself keeps it";
    UniqueFd none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.get(), -1);
  }
  EXPECT_FALSE(is_open(first));
}

}  // namespace
}  // namespace qv::file
