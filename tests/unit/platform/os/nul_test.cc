/*
 * Checks that contains_nul looks through the full length of a string; the s literals keep the
 * bytes after a NUL.
 */
#include "platform/os/nul.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::platform::os {
namespace {

TEST(Nul, FindsNulWhereverItStands) {
  using namespace std::string_literals;
  EXPECT_FALSE(contains_nul("plain text"));
  EXPECT_FALSE(contains_nul(""));
  EXPECT_TRUE(contains_nul("\0"s));
  EXPECT_TRUE(contains_nul("/tmp/a\0/etc/passwd"s));
  EXPECT_TRUE(contains_nul("end\0"s));
}

}  // namespace
}  // namespace vesk::platform::os
