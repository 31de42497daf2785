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

TEST(ValidateEnvKeys, ReportsFirstBadKeyWithKindAndFieldPath) {
  struct Row {
    const char* name;
    EnvMap env;
    const char* kind;
    const char* field_path;
    const char* error;  // "" when the map passes
  };
  const Row rows[] = {
      {"empty_map", {}, "Sync", "run.env", ""},
      {"good_keys", {{"A", "1"}, {"_B", "2"}}, "Sync", "run.env", ""},
      {"values_not_examined", {{"A", "${"}, {"B", "${1X}"}}, "Asset", "Command.env", ""},
      {"bad_key",
       {{"MY-VAR", "1"}},
       "Sync",
       "pre.env",
       "invalid spec for kind Sync: pre.env: invalid environment variable name 'MY-VAR': must "
       "match [A-Za-z_][A-Za-z0-9_]*"},
      {"empty_key",
       {{"", "1"}},
       "Origin",
       "env",
       "invalid spec for kind Origin: env: invalid environment variable name '': must match "
       "[A-Za-z_][A-Za-z0-9_]*"},
      // The map is sorted, so the first bad key is the same on every run.
      {"first_of_several",
       {{"b-1", "x"}, {"GOOD", "y"}, {"1a", "z"}},
       "Asset",
       "Command.env",
       "invalid spec for kind Asset: Command.env: invalid environment variable name '1a': must "
       "match [A-Za-z_][A-Za-z0-9_]*"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto checked = validate_env_keys(row.env, row.kind, row.field_path);
    EXPECT_EQ(checked ? "" : checked.error().to_string(), row.error);
    if (!checked) {
      EXPECT_TRUE(std::holds_alternative<kind::KindError::InvalidSpec>(checked.error().variant));
    }
  }
}

}  // namespace
}  // namespace vesk::runtime::subprocess
