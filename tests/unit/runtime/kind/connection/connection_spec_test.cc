/*
 * Checks how the YAML of a Connection spec becomes a ConnectionSpec, and which message comes out
 * when it does not. The first test passes its text through read(), which runs read_connection_spec
 * in strict mode, and compares the result with a hand-built variant. The second goes through
 * outcome(), which adds validate() after a successful read, so its expected texts cover both
 * stages. The tests are tables whose rows share no state, so a case can be added or moved without
 * touching the others. Where a row has several faults, its expected text pins which one is
 * reported first.
 */
#include "runtime/kind/connection/connection_spec.h"

#include <gtest/gtest.h>

#include <string>

#include "support/yaml_text.h"

namespace vesk::runtime::kind::connection {
namespace {

using duration::Duration;
using platform::yaml::Mode;

// The text must be one that Duration::parse accepts, because value() unwraps the result without a
// check. It is meant for literals in expected values, not for input under test.
Duration dur(const char* text) { return Duration::parse(text).value(); }

// Stops after reading and leaves validate() to the caller, so a spec with an empty path still
// comes back as a value here. The mode is fixed to strict, and under it a bare number is refused
// as text: project: 123 fails, while project: '123' reads as the string 123.
platform::yaml::Read<ConnectionSpec> read(const char* yaml) {
  return test_support::read_yaml_text(yaml, Mode::strict, read_connection_spec);
}

// What a Connection document shows for its spec: the read error as the document's YAML error,
// else the validation error, else "ok".
std::string outcome(const char* yaml) {
  auto spec = read(yaml);
  // A failed read ends here, before validate() is reached. Wrapping the error in KindError::Yaml
  // gives the text its "failed to parse YAML: " prefix, which tells a read error from a validation
  // error in the rows below.
  if (!spec) return KindError{KindError::Yaml{spec.error().to_string()}}.to_string();
  // There is a spec to validate only when the read succeeded. The validation error already names
  // its kind, as in "invalid spec for kind Connection: path must not be empty", so it takes no
  // wrapping.
  if (auto valid = spec->validate(); !valid) return valid.error().to_string();
  return "ok";
}

// The variants of ConnectionSpec are nested in it, where g++ cannot give their members
// initializers of their own (the variant would no longer be default-constructible), so each row
// names only the keys it reads and the others are left out.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
TEST(ConnectionSpecRead, ReadsEachVariantAndItsForms) {
  struct Row {
    const char* name;
    // The text may use the mapping or the sequence form. Once a number or a position stands for a
    // name, the result depends on the order of variants and fields, so a change of that order
    // breaks the last rows of the table even if the key names stay the same.
    const char* yaml;
    // An expected value that omits an optional member also checks that the member is absent,
    // whether the YAML left the key out or gave it as null. An empty mapping is not null:
    // dbtCloud: {} gives a present DbtCloudSpec without a file, while dbtCloud: ~ gives none.
    ConnectionSpec expected;
  };
  // The tag is a name or an index in the order dbt, bigquery, duckdb, snowflake, so type: 2 means
  // DuckDb and a leading 3 means Snowflake. An integer key is a field position that does not count
  // the tag: for duckdb, 0 is path, 1 is identity, and 5 matches nothing and is dropped. In a
  // sequence the items after the tag fill the fields in order, so [dbt, p, ~, ~, [c.yml]] sets
  // profile, leaves target and profilesDir absent, and reads the inner list as a DbtCloudSpec.
  // Trailing optional fields may be left off.
  const Row rows[] = {
      {"duckdb",
       "type: duckdb\npath: /data/w.db\n",
       {ConnectionSpec::DuckDb{.path = "/data/w.db"}}},
      {"other_variants_keys_dropped",
       "path: w.db\nproject: p\nidentity: id\ntype: duckdb\n",
       {ConnectionSpec::DuckDb{.path = "w.db", .identity = "id"}}},
      {"bigquery_all_keys",
       "type: bigquery\nproject: '123'\ndataset: d\nexecutionProject: e\nmethod: oauth\n"
       "keyfile: k.json\ntimeout: 5m\nlocation: EU\nidentity: gcp\n",
       {ConnectionSpec::BigQuery{.project = "123",
                                 .dataset = "d",
                                 .execution_project = "e",
                                 .method = "oauth",
                                 .keyfile = "k.json",
                                 .timeout = dur("5m"),
                                 .location = "EU",
                                 .identity = "gcp"}}},
      {"bigquery_nulls_absent",
       "type: bigquery\nproject: p\ndataset: d\nexecutionProject: ~\ntimeout:\nlocation: null\n",
       {ConnectionSpec::BigQuery{.project = "p", .dataset = "d"}}},
      {"snowflake_all_keys",
       "type: snowflake\naccount: acme\nuser: u\ndatabase: db\nschema: s\nwarehouse: wh\n"
       "role: r\nprivateKeyPath: key.p8\ntimeout: 1m\nidentity: id\n",
       {ConnectionSpec::Snowflake{.account = "acme",
                                  .user = "u",
                                  .database = "db",
                                  .schema = "s",
                                  .warehouse = "wh",
                                  .role = "r",
                                  .private_key_path = "key.p8",
                                  .timeout = dur("1m"),
                                  .identity = "id"}}},
      {"dbt_cloud_empty_mapping",
       "type: dbt\nprofile: jaffle\ndbtCloud: {}\n",
       {ConnectionSpec::Dbt{.profile = "jaffle", .dbt_cloud = DbtCloudSpec{}}}},
      {"dbt_cloud_null",
       "type: dbt\nprofile: jaffle\ntarget: dev\ndbtCloud: ~\n",
       {ConnectionSpec::Dbt{.profile = "jaffle", .target = "dev"}}},
      {"dbt_full",
       "type: dbt\nprofile: p\ntarget: t\nprofilesDir: ./dbt\n"
       "dbtCloud: {credentialsFile: c.yml}\nidentity: i\n",
       {ConnectionSpec::Dbt{.profile = "p",
                            .target = "t",
                            .profiles_dir = "./dbt",
                            .dbt_cloud = DbtCloudSpec{"c.yml"},
                            .identity = "i"}}},
      {"tag_as_variant_index", "type: 2\npath: w.db\n", {ConnectionSpec::DuckDb{.path = "w.db"}}},
      {"integer_key_is_field_position",
       "type: duckdb\n0: w.db\n1: id\n5: ignored\n",
       {ConnectionSpec::DuckDb{.path = "w.db", .identity = "id"}}},
      {"positional", "[duckdb, w.db]\n", {ConnectionSpec::DuckDb{.path = "w.db"}}},
      {"positional_with_dbt_cloud",
       "[dbt, p, ~, ~, [c.yml]]\n",
       {ConnectionSpec::Dbt{.profile = "p", .dbt_cloud = DbtCloudSpec{"c.yml"}}}},
      {"positional_index_tag",
       "[3, a, u, db, s, wh, ~, key]\n",
       {ConnectionSpec::Snowflake{.account = "a",
                                  .user = "u",
                                  .database = "db",
                                  .schema = "s",
                                  .warehouse = "wh",
                                  .private_key_path = "key"}}},
  };
  for (const Row& row : rows) {
    // The rows share the same assertion lines, so without the trace a failure would not say which
    // row it came from.
    SCOPED_TRACE(row.name);
    auto got = read(row.yaml);
    // The assertion must come before *got, which needs a value. When it fails it leaves the whole
    // test, so later rows are not run.
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, row.expected);
    // The type text is asked of both specs, so a row need not spell it out, even where the YAML
    // gave the type as an index.
    EXPECT_EQ(got->type_text(), row.expected.type_text());
  }
}
#pragma GCC diagnostic pop

// The tag is settled before the fields: with type given twice and path: 5 in the same mapping, the
// duplicate type is reported and the bad path is not. Missing keys are reported in field order, so
// a snowflake spec with only account and database lacks user first. Lengths of the sequence form
// leave out the tag: [snowflake, a, u] has length 2 of 9, and [duckdb, w.db, id, extra] has length
// 3 where two fields exist.
TEST(ConnectionSpecRead, ReportsReadThenValidationErrors) {
  struct Row {
    const char* name;
    // Backslashes are doubled so that the escape is resolved by YAML and not by C++: "\\t" reaches
    // the reader as a backslash and a t, and becomes a tab there. For NUL this is essential, since
    // a real zero byte would end the C string early.
    const char* yaml;
    // The complete text from outcome(), compared exactly, or "ok" when both reading and validation
    // pass.
    const char* expected;
  };
  // Validation finishes with one field before it looks at the next. A blank database before a
  // control character in the schema reports the database as empty, and a control character in the
  // database before a blank schema reports the database again. Within a field the blank check
  // comes first: a lone tab "must not be empty", while a tab before s "must not contain control
  // characters". An optional text may be absent but not always empty: role: ~ passes and role: ''
  // is refused, as is an empty executionProject, while an empty method, keyfile or location
  // passes.
  const Row rows[] = {
      {"not_a_mapping", "duckdb\n",
       "failed to parse YAML: invalid type: string \"duckdb\", expected internally tagged enum "
       "ConnectionSpec"},
      {"null", "~\n",
       "failed to parse YAML: invalid type: unit value, expected internally tagged enum "
       "ConnectionSpec"},
      {"no_type", "path: w.db\n", "failed to parse YAML: missing field `type`"},
      {"type_twice", "type: duckdb\npath: 5\ntype: duckdb\n",
       "failed to parse YAML: duplicate field `type`"},
      {"type_wrong_case", "type: DuckDB\npath: w.db\n",
       "failed to parse YAML: unknown variant `DuckDB`, expected one of `dbt`, `bigquery`, "
       "`duckdb`, `snowflake`"},
      {"index_out_of_range", "type: 4\n",
       "failed to parse YAML: invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"project_bare_number", "type: bigquery\nproject: 123\ndataset: d\n",
       "failed to parse YAML: invalid type: integer `123`, expected a string"},
      {"text_given_a_list", "type: bigquery\nproject: p\ndataset: [d]\n",
       "failed to parse YAML: invalid type: sequence, expected a string"},
      {"required_null", "type: duckdb\npath: ~\n",
       "failed to parse YAML: invalid type: unit value, expected a string"},
      {"missing_first_in_table_order", "type: snowflake\naccount: a\ndatabase: d\n",
       "failed to parse YAML: missing field `user`"},
      {"missing_private_key_path",
       "type: snowflake\naccount: a\nuser: u\ndatabase: d\nschema: s\nwarehouse: w\n",
       "failed to parse YAML: missing field `privateKeyPath`"},
      {"key_twice", "type: duckdb\npath: a\npath: b\n",
       "failed to parse YAML: duplicate field `path`"},
      {"float_key", "type: duckdb\npath: a\n1.5: x\n",
       "failed to parse YAML: invalid type: floating point `1.5`, expected field identifier"},
      {"timeout_bad", "type: bigquery\nproject: p\ndataset: d\ntimeout: soon\n",
       "failed to parse YAML: expected number at 0"},
      {"dbt_cloud_scalar", "type: dbt\nprofile: p\ndbtCloud: c.yml\n",
       "failed to parse YAML: invalid type: string \"c.yml\", expected struct DbtCloudSpec"},
      {"dbt_cloud_empty_sequence", "type: dbt\nprofile: p\ndbtCloud: []\n",
       "failed to parse YAML: invalid length 0, expected struct DbtCloudSpec with 1 element"},
      {"dbt_cloud_two_items", "type: dbt\nprofile: p\ndbtCloud: [a, b]\n",
       "failed to parse YAML: invalid length 2, expected fewer elements in sequence"},
      {"positional_empty", "[]\n", "failed to parse YAML: missing field `type`"},
      {"positional_short", "[snowflake, a, u]\n",
       "failed to parse YAML: invalid length 2, expected struct variant ConnectionSpec::Snowflake "
       "with 9 elements"},
      {"positional_long", "[duckdb, w.db, id, extra]\n",
       "failed to parse YAML: invalid length 3, expected fewer elements in sequence"},
      {"duckdb_empty_path", "type: duckdb\npath: ''\n",
       "invalid spec for kind Connection: path must not be empty"},
      {"duckdb_blank_path", "type: duckdb\npath: ' '\n", "ok"},
      {"dbt_empty_profile", "type: dbt\nprofile: ''\ntarget: ''\n",
       "invalid spec for kind Connection: profile must not be empty"},
      {"dbt_other_texts_may_be_empty",
       "type: dbt\nprofile: p\ntarget: ''\nprofilesDir: ''\ndbtCloud: {credentialsFile: ''}\n",
       "ok"},
      {"bigquery_project_before_dataset", "type: bigquery\nproject: ''\ndataset: ''\n",
       "invalid spec for kind Connection: project must not be empty"},
      {"bigquery_dataset", "type: bigquery\nproject: p\ndataset: ''\n",
       "invalid spec for kind Connection: dataset must not be empty"},
      {"bigquery_execution_project_given_empty",
       "type: bigquery\nproject: p\ndataset: d\nexecutionProject: ''\n",
       "invalid spec for kind Connection: executionProject must not be empty"},
      {"bigquery_other_texts_may_be_empty",
       "type: bigquery\nproject: p\ndataset: d\nmethod: ''\nkeyfile: ''\nlocation: ''\n", "ok"},
      {"snowflake_warehouse_before_key",
       "type: snowflake\naccount: a\nuser: u\ndatabase: d\nschema: s\nwarehouse: ''\n"
       "privateKeyPath: ''\n",
       "invalid spec for kind Connection: warehouse must not be empty"},
      {"snowflake_role_given_empty",
       "type: snowflake\naccount: a\nuser: u\ndatabase: d\nschema: s\nwarehouse: w\nrole: ''\n"
       "privateKeyPath: k\n",
       "invalid spec for kind Connection: role must not be empty"},
      {"snowflake_key_path",
       "type: snowflake\naccount: a\nuser: u\ndatabase: d\nschema: s\nwarehouse: w\n"
       "privateKeyPath: ''\n",
       "invalid spec for kind Connection: privateKeyPath must not be empty"},
      {"snowflake_first_of_many", "[snowflake, a, '', '', s, w, ~, k]\n",
       "invalid spec for kind Connection: user must not be empty"},
      // A session's object named by white space alone names none, as an empty name.
      {"snowflake_database_spaces", "[snowflake, a, u, '   ', s, w, ~, k]\n",
       "invalid spec for kind Connection: database must not be empty"},
      {"snowflake_schema_tab", "[snowflake, a, u, d, \"\\t\", w, ~, k]\n",
       "invalid spec for kind Connection: schema must not be empty"},
      {"snowflake_warehouse_line_breaks", "[snowflake, a, u, d, s, \"\\r\\n\", ~, k]\n",
       "invalid spec for kind Connection: warehouse must not be empty"},
      {"snowflake_role_vertical_tab_form_feed", "[snowflake, a, u, d, s, w, \"\\v\\f \", k]\n",
       "invalid spec for kind Connection: role must not be empty"},
      {"snowflake_blank_schema_before_empty_warehouse", "[snowflake, a, u, d, ' ', '', ~, k]\n",
       "invalid spec for kind Connection: schema must not be empty"},
      // A name with spaces around it is a name, for Snowflake to judge; the account, the user and
      // the key path name no session object, and only emptiness is refused there.
      {"snowflake_spaces_around_names", "[snowflake, a, u, ' d ', '  s', 'w ', ' r', k]\n", "ok"},
      {"snowflake_blank_account_user_key", "[snowflake, ' ', ' ', d, s, w, ~, ' ']\n", "ok"},
      // A control character is no part of a name, wherever it stands: a tab or a line break
      // beside a name too. White space alone is still a name left empty.
      {"snowflake_database_nul", "[snowflake, a, u, \"R\\0W\", s, w, ~, k]\n",
       "invalid spec for kind Connection: database must not contain control characters"},
      {"snowflake_schema_tab_before_a_name", "[snowflake, a, u, d, \"\\ts\", w, ~, k]\n",
       "invalid spec for kind Connection: schema must not contain control characters"},
      {"snowflake_warehouse_line_feed_after_a_name", "[snowflake, a, u, d, s, \"w\\n\", ~, k]\n",
       "invalid spec for kind Connection: warehouse must not contain control characters"},
      {"snowflake_role_delete", "[snowflake, a, u, d, s, w, \"r\\x7F\", k]\n",
       "invalid spec for kind Connection: role must not contain control characters"},
      {"snowflake_control_in_database_before_blank_schema",
       "[snowflake, a, u, \"d\\x1F\", ' ', w, ~, k]\n",
       "invalid spec for kind Connection: database must not contain control characters"},
      {"snowflake_blank_database_before_control_in_schema",
       "[snowflake, a, u, \"\\t\", \"s\\0\", w, ~, k]\n",
       "invalid spec for kind Connection: database must not be empty"},
      // Any other character stays as written: the C1 range, a no-break space, CJK.
      {"snowflake_other_unicode",
       "[snowflake, a, u, \"Caf\\u00E9\", \"\\u540D\", "
       "\"w\\u00A0h\", \"r\\u0085\", k]\n",
       "ok"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // outcome() returns a std::string, so the comparison is by characters and not by pointer. A
    // mismatch is recorded and the loop goes on, so one run shows each row that differs.
    EXPECT_EQ(outcome(row.yaml), row.expected);
  }
}

}  // namespace
}  // namespace vesk::runtime::kind::connection
