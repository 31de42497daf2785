/*
 * Checks how the fields of a dbt profile output become connection settings, and which outputs are
 * refused with what message. One YAML text holds an output for each case. The test writes it to a
 * temporary file and loads it once, then a helper resolves each target by name and reduces the
 * settings or the error to a single string. A table pairs each target with that string, so a new
 * case needs both an output in the YAML and a row in the table.
 */
#include "runtime/warehouse/snowflake/snowflake_config.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/warehouse/dbt_profile/dbt_profiles_file.h"
#include "support/temp_dir.h"

namespace vesk::runtime::warehouse::snowflake {
namespace {

// The raw string leaves backslashes alone, so the "\t" and " \r\n " below reach the YAML parser as
// escapes and become white space there, inside double quotes. In single quotes nothing is
// unescaped: the role '" "' is three characters long, a space between two double quotes. The tags
// override how a scalar would be typed: !!str makes 12 a string, and !!int makes "90" a number.
constexpr const char* profiles = R"(
lake:
  target: plain
  outputs:
    plain: {type: snowflake, account: xy.eu, user: u, database: d, schema: s, warehouse: w,
            private_key_path: k.p8, password: ignored}
    full: {type: snowflake, account: a, user: u, database: d, schema: s, warehouse: w,
           role: loader, private_key_path: k, query_timeout: 300}
    tagged: {type: snowflake, account: !!str 12, user: u, database: d, schema: s, warehouse: w,
             private_key_path: k, query_timeout: !!int "90"}
    role_number: {type: snowflake, account: a, user: u, database: d, schema: s, warehouse: w,
                  role: 5, private_key_path: k}
    timeout_text: {type: snowflake, account: a, user: u, database: d, schema: s, warehouse: w,
                   private_key_path: k, query_timeout: "300"}
    timeout_negative: {type: snowflake, account: a, user: u, database: d, schema: s,
                       warehouse: w, private_key_path: k, query_timeout: -1}
    timeout_fraction: {type: snowflake, account: a, user: u, database: d, schema: s,
                       warehouse: w, private_key_path: k, query_timeout: 1.5}
    user_number: {type: snowflake, account: a, user: 42, database: d, schema: s, warehouse: w,
                  private_key_path: k}
    nothing: {type: snowflake}
    no_warehouse_no_key: {type: snowflake, account: a, user: u, database: d, schema: s}
    no_key: {type: snowflake, account: a, user: u, database: d, schema: s, warehouse: w,
             role: 5, query_timeout: x}
    key_null: {type: snowflake, account: a, user: u, database: d, schema: s, warehouse: w,
               private_key_path: null}
    timeout_zero: {type: snowflake, account: a, user: u, database: d, schema: s, warehouse: w,
                   private_key_path: k, query_timeout: 0}
    database_empty: {type: snowflake, account: a, user: u, database: "", schema: s,
                     warehouse: w, private_key_path: k}
    schema_empty: {type: snowflake, account: a, user: u, database: d, schema: '', warehouse: w,
                   private_key_path: k}
    warehouse_empty: {type: snowflake, account: a, user: u, database: d, schema: s,
                      warehouse: "", private_key_path: k}
    role_empty: {type: snowflake, account: a, user: u, database: d, schema: s, warehouse: w,
                 role: "", private_key_path: k}
    empty_and_no_key: {type: snowflake, account: a, user: u, database: "", schema: s,
                       warehouse: w}
    database_spaces: {type: snowflake, account: a, user: u, database: "   ", schema: s,
                      warehouse: w, private_key_path: k}
    schema_tab: {type: snowflake, account: a, user: u, database: d, schema: "\t", warehouse: w,
                 private_key_path: k}
    warehouse_line_break: {type: snowflake, account: a, user: u, database: d, schema: s,
                           warehouse: " \r\n ", private_key_path: k}
    role_space: {type: snowflake, account: a, user: u, database: d, schema: s, warehouse: w,
                 role: " ", private_key_path: k}
    spaces_around_a_name: {type: snowflake, account: a, user: u, database: " d ", schema: s,
                           warehouse: w, role: '" "', private_key_path: k}
)";

// The settings as one line, or the error's text.
std::string outcome(const dbt_profile::DbtProfilesFile& file, const std::string& target) {
  auto output = file.resolve("lake", target);
  // Resolving the target and reading its fields can each fail, and both errors come back as plain
  // text. A mistyped target name therefore shows up as a mismatch in its row.
  if (!output) return output.error().to_string();
  auto config = SnowflakeConfig::from_output(output->get().fields);
  if (!config) return config.error().to_string();
  // An absent role or timeout is written as "-". The values are joined unquoted, so spaces inside
  // one stay visible: the database " d " gives "u  d  s", with two spaces on either side of the d.
  return config->account + " " + config->user + " " + config->database + " " + config->schema +
         " " + config->warehouse + " role=" + config->role.value_or("-") +
         " key=" + config->private_key_path +
         " timeout=" + (config->timeout ? config->timeout->text() : "-");
}

// Required and optional fields treat a wrong type differently. The number 42 as user counts as
// missing and fails, while the number 5 as role is dropped and the role stays unset. A timeout
// must be a whole number of seconds, zero or more: 300 reads as 5m and 90 as 1m 30s, but "300" in
// quotes, -1 and 1.5 leave it unset without an error.
TEST(SnowflakeConfig, FromDbtOutput) {
  test_support::TempDir dir;
  auto file = dbt_profile::DbtProfilesFile::load(dir.write("profiles.yml", profiles));
  // The loop dereferences the file for each row, so a failed load has to end the test here.
  ASSERT_TRUE(file) << file.error().to_string();
  struct Row {
    const char* target;
    const char* outcome;
  };
  // Where several things are wrong, the row fixes which one is reported. Missing fields come
  // before empty ones: "empty_and_no_key" has an empty database, yet the message names the absent
  // key path. Among missing fields, the account is named first when all are absent, and the
  // warehouse before the key path. A null key path counts as missing, not as empty.
  const Row rows[] = {
      {"plain", "xy.eu u d s w role=- key=k.p8 timeout=-"},
      {"full", "a u d s w role=loader key=k timeout=5m"},
      {"tagged", "12 u d s w role=- key=k timeout=1m 30s"},
      {"role_number", "a u d s w role=- key=k timeout=-"},
      {"timeout_text", "a u d s w role=- key=k timeout=-"},
      {"timeout_negative", "a u d s w role=- key=k timeout=-"},
      {"timeout_fraction", "a u d s w role=- key=k timeout=-"},
      {"user_number", "missing required field 'user' in profile output"},
      {"nothing", "missing required field 'account' in profile output"},
      {"no_warehouse_no_key", "missing required field 'warehouse' in profile output"},
      {"no_key", "missing required field 'private_key_path' in profile output"},
      {"key_null", "missing required field 'private_key_path' in profile output"},
      // Kept as written: a zero limit is no limit of the connection's own (operation_limit.h).
      {"timeout_zero", "a u d s w role=- key=k timeout=0s"},
      // Refused as a compiled connection refuses them, before anything is sent.
      {"database_empty", "authentication failed: database must not be empty"},
      {"schema_empty", "authentication failed: schema must not be empty"},
      {"warehouse_empty", "authentication failed: warehouse must not be empty"},
      {"role_empty", "authentication failed: role must not be empty"},
      {"empty_and_no_key", "missing required field 'private_key_path' in profile output"},
      // Only white space names nothing either.
      {"database_spaces", "authentication failed: database must not be empty"},
      {"schema_tab", "authentication failed: schema must not be empty"},
      {"warehouse_line_break", "authentication failed: warehouse must not be empty"},
      {"role_space", "authentication failed: role must not be empty"},
      // A name with spaces around it, or a quoted space, is a name: Snowflake judges it.
      {"spaces_around_a_name", "a u  d  s w role=\" \" key=k timeout=-"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    // The helper returns a std::string, so this compares characters; two plain C strings would be
    // compared by address.
    EXPECT_EQ(outcome(*file, row.target), row.outcome);
  }
}

}  // namespace
}  // namespace vesk::runtime::warehouse::snowflake
