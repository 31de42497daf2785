/*
 * Fixes the exact message of each SubprocessEnvError variant, which the tests of
 * build_subprocess_env also compare as text.
 */
#include "runtime/subprocess/subprocess_env_error.h"

#include <gtest/gtest.h>

namespace vesk::runtime::subprocess {
namespace {

TEST(SubprocessEnvError, RendersEachVariant) {
  struct Row {
    const char* name;
    SubprocessEnvError error;
    const char* text;
  };
  // InvalidTemplate carries free text that follows a fixed prefix, whereas the other three carry a
  // variable name that is set between quotes. The NUL message names the variable and has no value
  // to show.
  const Row rows[] = {
      {"undefined",
       {SubprocessEnvError::UndefinedVariable{"TOKEN"}},
       "undefined environment variable 'TOKEN' referenced in ${...} template"},
      {"unclosed",
       {SubprocessEnvError::InvalidTemplate{"unclosed '${' template"}},
       "invalid ${...} template: unclosed '${' template"},
      {"bad_name",
       {SubprocessEnvError::InvalidName{"MY-VAR"}},
       "invalid environment variable name 'MY-VAR': must match [A-Za-z_][A-Za-z0-9_]*"},
      {"nul",
       {SubprocessEnvError::NulInValue{"TOKEN"}},
       "nul byte found in environment variable 'TOKEN'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.error.to_string(), row.text);
  }
}

}  // namespace
}  // namespace vesk::runtime::subprocess
