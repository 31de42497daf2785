/*
 * Checks that validate_env_keys() judges an environment map by its names alone, and that the kind
 * and field path passed by the caller appear in the message.
 */
#include "runtime/kind/env_keys.h"

#include <gtest/gtest.h>

#include <variant>

namespace vesk::runtime::kind {
namespace {

TEST(ValidateEnvKeys, ReportsFirstBadKeyWithKindAndFieldPath) {
  struct Row {
    const char* name;
    subprocess::EnvMap env;
    const char* kind;
    const char* field_path;
    const char* error;  // "" when the map passes
  };
  // In the last row the names sort as 1a, GOOD, b-1, so 1a is reported for its leading digit
  // although b-1 is written first. An empty name is refused too, since the pattern needs at least
  // one character.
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
      // The message alone does not show which KindError variant was returned, so refused rows
      // check that as well. It is guarded because a passing row has no error to inspect.
      EXPECT_TRUE(std::holds_alternative<KindError::InvalidSpec>(checked.error().variant));
    }
  }
}

}  // namespace
}  // namespace vesk::runtime::kind
