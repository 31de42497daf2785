/*
 * Runs is_valid_env_name over a table of names, covering the allowed first character, the allowed
 * later characters and the empty name.
 */
#include "runtime/subprocess/env_name.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::runtime::subprocess {
namespace {

TEST(IsValidEnvName, FollowsTheAsciiRule) {
  struct Row {
    const char* name;
    std::string text;
    bool valid;
  };
  // A digit is fine after the first position, as in _my_Var9, but not at it. The non-ASCII rows
  // spell an accented letter as its two UTF-8 bytes, so a locale-aware letter test would risk
  // accepting what must be refused.
  const Row rows[] = {
      {"letter", "A", true},
      {"underscore_alone", "_", true},
      {"mixed", "_my_Var9", true},
      {"empty", "", false},
      {"leading_digit", "1ABC", false},
      {"hyphen", "MY-VAR", false},
      {"dot", "a.b", false},
      {"blank", "A B", false},
      {"equals", "A=B", false},
      {"dollar", "$A", false},
      {"non_ascii_letter", "CAF\xc3\x89", false},
      {"non_ascii_first", "\xc3\x89T\xc3\x89", false},
      {"nul", std::string("A\0B", 3), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_valid_env_name(row.text), row.valid);
  }
}

}  // namespace
}  // namespace vesk::runtime::subprocess
