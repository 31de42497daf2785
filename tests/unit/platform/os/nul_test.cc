#include "platform/os/nul.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vesk::platform::os {
namespace {

TEST(Nul, FindsNulWhereverItStands) {
  using namespace std::string_literals;
  EXPECT_FALSE(contains_nul("plain text"));
  EXPECT_FALSE(contains_nul(""));
  EXPECT_TRUE(contains_nul("\0"s));
  EXPECT_TRUE(contains_nul("/tmp/a\0/etc/passwd"s));
  EXPECT_TRUE(contains_nul("end\0"s));
  EXPECT_FALSE(any_contains_nul(std::vector<std::string>{"sh", "-c", "echo"}));
  EXPECT_TRUE(any_contains_nul(std::vector<std::string>{"sh", "-c", "echo\0rm"s}));
  EXPECT_FALSE(any_entry_contains_nul(std::map<std::string, std::string>{{"A", "1"}}));
  EXPECT_TRUE(any_entry_contains_nul(std::map<std::string, std::string>{{"A", "1\0"s}}));
  EXPECT_TRUE(any_entry_contains_nul(std::map<std::string, std::string>{{"A\0B"s, "1"}}));
}

}  // namespace
}  // namespace vesk::platform::os
