/*
 * Checks how an identity value with `${NAME}` references is turned into its final text. The test
 * puts known variables into a scoped environment, then runs each table row through
 * `expand_identity_value` and compares either the expanded text or the error's text with one
 * expected string.
 */
#include "runtime/warehouse/bigquery/identity_template.h"

#include <gtest/gtest.h>

#include <string>

#include "support/net/scratch.h"

namespace vesk::runtime::warehouse::bigquery {
namespace {

TEST(IdentityTemplate, ExpandsReferencesToTheProcessEnvironment) {
  test_support::net::ScopedEnv env;
  env.set("VESK_TEST_DIR", "/keys");
  // The value is itself a reference, so expanding inserted text a second time would give "/keys"
  // where the row expects the literal "${VESK_TEST_DIR}".
  env.set("VESK_TEST_LOOP", "${VESK_TEST_DIR}");
  // Removed explicitly, so that a variable inherited from the shell cannot make the "unset" row
  // succeed.
  env.unset("VESK_TEST_UNSET");
  struct Row {
    const char* name;
    const char* value;
    const char* outcome;
  };
  const Row rows[] = {
      {"reference", "${VESK_TEST_DIR}/adc.json", "/keys/adc.json"},
      {"two_references", "${VESK_TEST_DIR}${VESK_TEST_DIR}", "/keys/keys"},
      {"dollar_without_brace_stays", "$VESK_TEST_DIR/a$b", "$VESK_TEST_DIR/a$b"},
      {"inserted_value_not_expanded_again", "${VESK_TEST_LOOP}", "${VESK_TEST_DIR}"},
      {"no_reference", "/plain/path.json", "/plain/path.json"},
      {"unterminated", "/x/${VESK_TEST_DIR",
       "authentication failed: unterminated '${' in identity env template: /x/${VESK_TEST_DIR"},
      {"unset", "${VESK_TEST_UNSET}/a",
       "authentication failed: environment variable 'VESK_TEST_UNSET' referenced by identity is "
       "not set"},
      {"empty_name", "${}",
       "authentication failed: environment variable '' referenced by "
       "identity is not set"},
      {"name_not_checked", "${VESK TEST}",
       "authentication failed: environment variable 'VESK "
       "TEST' referenced by identity is not set"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto expanded = expand_identity_value(row.value);
    EXPECT_EQ(expanded ? *expanded : expanded.error().to_string(), row.outcome);
  }
}

}  // namespace
}  // namespace vesk::runtime::warehouse::bigquery
