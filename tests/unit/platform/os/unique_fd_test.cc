/*
 * Checks on real /dev/null descriptors that a UniqueFd closes what it holds at the end of its
 * scope, while a moved-from or released one closes nothing.
 */
#include "platform/os/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace vesk::platform::os {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesExactlyWhatItOwns) {
  const int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd first(raw);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    UniqueFd third;
    third = std::move(second);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  const int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    UniqueFd released(kept);
    // release() gives ownership back to the test, which therefore closes the descriptor itself.
    EXPECT_EQ(released.release(), kept);
  }
  EXPECT_TRUE(is_open(kept));
  ::close(kept);
}

}  // namespace
}  // namespace vesk::platform::os
