/*
 * Checks a resolved warehouse connection along its whole path: written as YAML, read back from
 * YAML, and opened as a client. One table of connections with their exact texts serves both the
 * writing and the reading tests, so the two directions are held to the same format. Success and
 * failure are each turned into one string, by `outcome` for reading and by `opened` for
 * connecting, so a table row needs just one expected text. The connecting tests run in a fixture
 * that points HOME at a temporary directory, because a dbt connection looks there for its profiles
 * file.
 */
#include "runtime/warehouse/resolved_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "runtime/warehouse/bigquery/bigquery_connection.h"
#include "runtime/warehouse/duckdb/duckdb_connection.h"
#include "runtime/warehouse/snowflake/snowflake_connection.h"
#include "support/duckdb_stand_in.h"
#include "support/net/scratch.h"
#include "support/temp_dir.h"
#include "support/yaml_text.h"

namespace vesk::runtime::warehouse {
namespace {

using duration::Duration;
using platform::yaml::Mode;
using RC = ResolvedConnection;

// The result is taken without looking for a parse error, so pass only texts that are known to
// parse.
Duration dur(const char* text) { return Duration::parse(text).value(); }

// It holds exactly one variable, which is where the count in "identity 1" comes from in the
// BigQuery row of the connecting test.
const subprocess::EnvMap identity_env = {{"GOOGLE_APPLICATION_CREDENTIALS", "${HOME}/sa.json"}};

// The text comes from the connection's own `serialize`, so the tests see key order, quoting and
// nulls just as the connection produces them.
std::string write(const ResolvedConnection& connection) {
  return test_support::write_yaml_text(
      [&](platform::yaml::Writer& writer) { connection.serialize(writer); });
}

// Strict is the default because it suits nearly all the tests here; one test passes the lenient
// mode to show that the result stays the same.
platform::yaml::Read<ResolvedConnection> read(const std::string& yaml, Mode mode = Mode::strict) {
  return test_support::read_yaml_text(yaml, mode, read_resolved_connection);
}

// What reading `yaml` gives: the rendered error, or the text the connection writes.
std::string outcome(const std::string& yaml) {
  // Both results share one string, so a row that expects an error and reads successfully fails
  // with the written YAML in the message, and the other way round. Reading and then writing also
  // brings key order and null spellings to one form, which lets differently written inputs share
  // an expected text.
  auto connection = read(yaml);
  return connection ? write(*connection) : connection.error().to_string();
}

// The timeout texts of a connection, which equality (by span) does not compare.
std::string timeout_text(const ResolvedConnection& connection) {
  // `get_if` gives null unless the variant holds that type, so the kinds are tried one after
  // another. The dash stands both for a BigQuery or Snowflake connection without a timeout and for
  // a kind that has none to show, dbt or DuckDB.
  if (const auto* bq = std::get_if<bigquery::CompiledBigQuery>(&connection.variant)) {
    return bq->timeout ? bq->timeout->text() : "-";
  }
  if (const auto* sf = std::get_if<snowflake::CompiledSnowflake>(&connection.variant)) {
    return sf->timeout ? sf->timeout->text() : "-";
  }
  return "-";
}

// The connection is taken by value, so the caller's copy keeps its identity environment.
ResolvedConnection without_identity(ResolvedConnection connection) {
  // The generic lambda is compiled for each alternative of the variant, so a new kind of
  // connection must also have a resettable `identity_env` member or this line stops compiling.
  std::visit([](auto& v) { v.identity_env.reset(); }, connection.variant);
  return connection;
}

// The same `yaml` is the expected output of the writing test and the input of the reading test.
// Changing a row therefore changes both checks.
struct Golden {
  const char* name;
  ResolvedConnection connection;
  const char* yaml;
};

// Every variant with its optional fields absent and present; several carry an identity
// environment, which is never written.
std::vector<Golden> goldens() {
  // Absent fields are not treated alike: BigQuery writes `timeout: null`, while Snowflake writes
  // `role: null` but has no timeout line at all until one is set. Texts that YAML would take for
  // another type must be quoted: the project 123456 is written as '123456', and the names true and
  // null as 'true' and 'null'. Without the quotes they would read back as a number, a boolean and
  // a null, which the strict reader refuses for a required text.
  return {
      {"dbt_minimal",
       {RC::Dbt{.name = "warehouse", .profile = "shop"}},
       "type: dbt\nname: warehouse\nprofile: shop\ntarget: null\nprofilesDir: null\n"
       "dbtCloudCredentialsFile: null\n"},
      {"dbt_full",
       {RC::Dbt{.name = "warehouse",
                .profile = "shop",
                .target = "prod",
                .dbt_cloud_credentials_file = "~/.dbt/dbt_cloud.yml",
                .identity_env = identity_env}},
       "type: dbt\nname: warehouse\nprofile: shop\ntarget: prod\nprofilesDir: null\n"
       "dbtCloudCredentialsFile: ~/.dbt/dbt_cloud.yml\n"},
      {"bigquery_minimal_numeric_project",
       {bigquery::CompiledBigQuery{.name = "bq", .project = "123456", .dataset = "analytics"}},
       "type: bigquery\nname: bq\nproject: '123456'\ndataset: analytics\nexecutionProject: null\n"
       "method: null\nkeyfile: null\ntimeout: null\nlocation: null\n"},
      {"bigquery_full",
       {bigquery::CompiledBigQuery{.name = "bq",
                                   .project = "acme-data",
                                   .dataset = "analytics",
                                   .execution_project = "acme-jobs",
                                   .method = "service-account",
                                   .keyfile = "/keys/sa.json",
                                   .timeout = dur("1h 30m"),
                                   .location = "EU",
                                   .identity_env = identity_env}},
       "type: bigquery\nname: bq\nproject: acme-data\ndataset: analytics\n"
       "executionProject: acme-jobs\nmethod: service-account\nkeyfile: /keys/sa.json\n"
       "timeout: 1h 30m\nlocation: EU\n"},
      {"duckdb",
       {duckdb::CompiledDuckDb{
           .name = "local", .path = "data/warehouse.duckdb", .identity_env = identity_env}},
       "type: duckdb\nname: local\npath: data/warehouse.duckdb\n"},
      {"duckdb_lookalike_texts",
       {duckdb::CompiledDuckDb{.name = "true", .path = "null"}},
       "type: duckdb\nname: 'true'\npath: 'null'\n"},
      {"snowflake_minimal",
       {snowflake::CompiledSnowflake{.name = "sf",
                                     .account = "acme.eu-west-1",
                                     .user = "loader",
                                     .database = "RAW",
                                     .schema = "PUBLIC",
                                     .warehouse = "WH",
                                     .private_key_path = "/keys/rsa.p8"}},
       "type: snowflake\nname: sf\naccount: acme.eu-west-1\nuser: loader\ndatabase: RAW\n"
       "schema: PUBLIC\nwarehouse: WH\nrole: null\nprivateKeyPath: /keys/rsa.p8\n"},
      {"snowflake_full",
       {snowflake::CompiledSnowflake{.name = "sf",
                                     .account = "acme",
                                     .user = "loader",
                                     .database = "RAW",
                                     .schema = "PUBLIC",
                                     .warehouse = "WH",
                                     .role = "LOADER",
                                     .private_key_path = "/keys/rsa.p8",
                                     .timeout = dur("90s"),
                                     .identity_env = identity_env}},
       "type: snowflake\nname: sf\naccount: acme\nuser: loader\ndatabase: RAW\nschema: PUBLIC\n"
       "warehouse: WH\nrole: LOADER\nprivateKeyPath: /keys/rsa.p8\ntimeout: 90s\n"},
  };
}

// The comparison is of whole texts, so a moved key, a lost quote or an extra line fails it. An
// identity environment that slipped into the output would show up here too, as no expected text
// has a line for it.
TEST(ResolvedConnectionWrite, WritesTypeNameThenFieldsAndNeverTheIdentityEnvironment) {
  for (const Golden& golden : goldens()) {
    // The rows share one check, so the trace is what tells which of them failed.
    SCOPED_TRACE(golden.name);
    EXPECT_EQ(write(golden.connection), golden.yaml);
  }
}

// Reading starts from the golden text and not from a fresh `write`, so this test does not depend
// on the writer being right.
TEST(ResolvedConnectionWrite, ReadsBackWhatItWroteWithoutTheIdentityEnvironment) {
  for (const Golden& golden : goldens()) {
    SCOPED_TRACE(golden.name);
    auto back = read(golden.yaml);
    // The value is used on the next lines, so a failed read has to end the test here; the rows
    // after it are then not run.
    ASSERT_TRUE(back) << back.error().to_string();
    // The identity environment is taken off the expected side because the text never held it; rows
    // such as `dbt_full` would otherwise not compare equal.
    EXPECT_EQ(*back, without_identity(golden.connection));
    EXPECT_FALSE(back->identity_env().has_value());
    // Equality would accept another text of the same span, such as 90m for 1h 30m. Comparing the
    // texts makes sure that the reader keeps the original spelling.
    EXPECT_EQ(timeout_text(*back), timeout_text(golden.connection));
  }
}

// Each awkward text must come back as the same string, whatever YAML would make of it unquoted.
TEST(ResolvedConnectionWrite, EveryTextReadsBackAsTheSameText) {
  for (const std::string& text : test_support::hostile_texts()) {
    // Long texts are cut to 40 characters to keep the trace readable. Starting at 0 is valid for
    // an empty string as well.
    SCOPED_TRACE(text.substr(0, 40));
    // Putting the text into eight fields at once tries it under required keys and under the
    // optional role. The timeout stays unset, since that field accepts only texts that parse as a
    // duration.
    const ResolvedConnection connection{snowflake::CompiledSnowflake{.name = text,
                                                                     .account = text,
                                                                     .user = text,
                                                                     .database = text,
                                                                     .schema = text,
                                                                     .warehouse = text,
                                                                     .role = text,
                                                                     .private_key_path = text}};
    const std::string yaml = write(connection);
    auto back = read(yaml);
    // The YAML is added to the message because the way the text was quoted is usually what
    // explains a failed read.
    ASSERT_TRUE(back) << back.error().to_string() << "\n" << yaml;
    EXPECT_EQ(*back, connection);
  }
}

// Each row is read and written again, so the expected text shows what the reader understood, in
// the writer's fixed order and spelling.
TEST(ResolvedConnectionRead, AcceptsKeysInAnyOrderNullsForOptionalsAndThePositionalForm) {
  struct Row {
    const char* name;
    const char* yaml;
    const char* written;  // what the connection read writes
  };
  // The BigQuery row spells an absent value in four ways, as a tilde, as nothing, as null and as
  // Null, and leaves out the location altogether. In the positional form the tag comes first and
  // the fields follow in a fixed order, with null holding the place of an absent one: in
  // `[snowflake, s, a, u, d, sc, w, null, k, 2h]` the null is the role, k the private key path and
  // 2h the timeout. The timeout `1m  30s` keeps both of its blanks, as its text is stored and not
  // rebuilt from the span.
  const Row rows[] = {
      {"dbt_needs_only_type_name_profile", "type: dbt\nname: w\nprofile: p\n",
       "type: dbt\nname: w\nprofile: p\ntarget: null\nprofilesDir: null\n"
       "dbtCloudCredentialsFile: null\n"},
      {"tag_last_and_other_keys_ignored",
       "path: w.db\nproject: p\nidentity: id\nidentity_env: {A: b}\nname: w\ntype: duckdb\n",
       "type: duckdb\nname: w\npath: w.db\n"},
      {"quoted_tag", "{\"type\": \"duckdb\", \"name\": \"w\", \"path\": \"w.db\"}",
       "type: duckdb\nname: w\npath: w.db\n"},
      {"optional_nulls_absent",
       "type: bigquery\nname: b\nproject: p\ndataset: d\nexecutionProject: ~\nmethod:\n"
       "keyfile: null\ntimeout: Null\n",
       "type: bigquery\nname: b\nproject: p\ndataset: d\nexecutionProject: null\nmethod: null\n"
       "keyfile: null\ntimeout: null\nlocation: null\n"},
      {"snowflake_without_role_and_timeout",
       "type: snowflake\nname: s\naccount: a\nuser: u\ndatabase: d\nschema: s\nwarehouse: w\n"
       "privateKeyPath: k\n",
       "type: snowflake\nname: s\naccount: a\nuser: u\ndatabase: d\nschema: s\nwarehouse: w\n"
       "role: null\nprivateKeyPath: k\n"},
      {"timeout_text_kept",
       "type: snowflake\nname: s\naccount: a\nuser: u\ndatabase: d\n"
       "schema: s\nwarehouse: w\nprivateKeyPath: k\ntimeout: 1m  30s\n",
       "type: snowflake\nname: s\naccount: a\nuser: u\ndatabase: d\nschema: s\nwarehouse: w\n"
       "role: null\nprivateKeyPath: k\ntimeout: 1m  30s\n"},
      {"positional_duckdb", "[duckdb, w, w.db]\n", "type: duckdb\nname: w\npath: w.db\n"},
      {"positional_dbt_with_nulls", "[dbt, w, p, null, ~, cloud.yml]\n",
       "type: dbt\nname: w\nprofile: p\ntarget: null\nprofilesDir: null\n"
       "dbtCloudCredentialsFile: cloud.yml\n"},
      {"positional_snowflake", "[snowflake, s, a, u, d, sc, w, null, k, 2h]\n",
       "type: snowflake\nname: s\naccount: a\nuser: u\ndatabase: d\nschema: sc\nwarehouse: w\n"
       "role: null\nprivateKeyPath: k\ntimeout: 2h\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(outcome(row.yaml), row.written);
  }
}

// The unquoted number 123 gets the same message here as in the strict row `required_text_number`,
// so the lenient mode makes no difference to it.
TEST(ResolvedConnectionRead, ReadsStrictlyWhateverTheModeOfTheDocument) {
  // A compiled asset file may be read leniently as a whole; its connection never is.
  auto connection = read("type: bigquery\nname: b\nproject: 123\ndataset: d\n", Mode::lenient);
  // The error may be read only once the read is known to have failed, so this check has to stop
  // the test.
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().to_string(), "invalid type: integer `123`, expected a string");
}

// The messages are compared in full, so their wording is part of what the reader has to keep.
TEST(ResolvedConnectionRead, ReportsEachError) {
  struct Row {
    const char* name;
    const char* yaml;
    const char* error;
  };
  // Lengths in the positional errors do not count the tag: `[duckdb, w]` has length 1 where two
  // are needed, and `[dbt, w, p, dev]` has length 3 where five are needed. A list must therefore
  // spell out its optional fields as null, while a mapping may omit them. Tags are matched by
  // exact case and never by position, so both DuckDB and 2 are unknown variants. An empty list has
  // no tag to read and gives the same error as a mapping without `type`.
  const Row rows[] = {
      {"not_a_mapping", "duckdb\n",
       "invalid type: string \"duckdb\", expected internally tagged enum ResolvedConnection"},
      {"empty_document", "",
       "invalid type: Option value, expected internally tagged enum ResolvedConnection"},
      {"missing_type", "name: w\npath: w.db\n", "missing field `type`"},
      {"type_twice", "type: duckdb\nname: w\ntype: duckdb\npath: p\n", "duplicate field `type`"},
      {"wrong_case_tag", "type: DuckDB\nname: w\npath: p\n",
       "unknown variant `DuckDB`, expected one of `dbt`, `bigquery`, `duckdb`, `snowflake`"},
      {"index_is_not_a_tag", "type: 2\nname: w\npath: p\n",
       "unknown variant `2`, expected one of `dbt`, `bigquery`, `duckdb`, `snowflake`"},
      {"tag_not_scalar", "type: [duckdb]\nname: w\npath: p\n",
       "invalid type: sequence, expected variant identifier"},
      {"missing_name", "type: duckdb\npath: p\n", "missing field `name`"},
      {"missing_private_key_path",
       "type: snowflake\nname: s\naccount: a\nuser: u\ndatabase: d\nschema: s\nwarehouse: w\n",
       "missing field `privateKeyPath`"},
      {"missing_dbt_profile", "type: dbt\nname: w\ntarget: dev\n", "missing field `profile`"},
      {"duplicate_field", "type: duckdb\nname: w\npath: a\npath: b\n", "duplicate field `path`"},
      {"required_text_null", "type: duckdb\nname: w\npath: null\n",
       "invalid type: unit value, expected a string"},
      {"required_text_number", "type: bigquery\nname: b\nproject: 123\ndataset: d\n",
       "invalid type: integer `123`, expected a string"},
      {"optional_text_boolean", "type: dbt\nname: w\nprofile: p\ntarget: true\n",
       "invalid type: boolean `true`, expected a string"},
      {"optional_text_mapping",
       "type: snowflake\nname: s\naccount: a\nuser: u\ndatabase: d\n"
       "schema: s\nwarehouse: w\nrole: {a: b}\nprivateKeyPath: k\n",
       "invalid type: map, expected a string"},
      {"timeout_not_a_duration", "type: bigquery\nname: b\nproject: p\ndataset: d\ntimeout: soon\n",
       "expected number at 0"},
      {"timeout_number", "type: bigquery\nname: b\nproject: p\ndataset: d\ntimeout: 30\n",
       "invalid type: integer `30`, expected a string"},
      {"positional_too_short", "[duckdb, w]\n",
       "invalid length 1, expected struct variant ResolvedConnection::DuckDb with 2 elements"},
      {"positional_optional_left_off", "[dbt, w, p, dev]\n",
       "invalid length 3, expected struct variant ResolvedConnection::Dbt with 5 elements"},
      {"positional_too_long", "[duckdb, w, p, extra]\n",
       "invalid length 3, expected fewer elements in sequence"},
      {"positional_empty", "[]\n", "missing field `type`"},
      {"positional_bad_tag", "[DuckDb, w, p]\n",
       "unknown variant `DuckDb`, expected one of `dbt`, `bigquery`, `duckdb`, `snowflake`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(outcome(row.yaml), row.error);
  }
}

// --- Opening -----------------------------------------------------------------------------------

constexpr std::chrono::nanoseconds hour = std::chrono::hours(1);

// The outputs are picked by target name in the rows below, and `dev` is the one used when a
// connection names no target. `numbered` has a number where a path text is needed, `upper` differs
// from a known type only by case, and `pg` has a type that is not supported. `lake_timed` gives
// its timeout as 300, which the opened client shows as 5m; `lake` is the same output without one.
constexpr const char* profiles = R"(
shop:
  target: dev
  outputs:
    dev: {type: duckdb, path: dev.db}
    prod: {type: duckdb, path: /srv/prod.db}
    numbered: {type: duckdb, path: 5}
    lake: {type: snowflake, account: a, user: u, database: d, schema: s, warehouse: w,
           private_key_path: k}
    lake_timed: {type: snowflake, account: a, user: u, database: d, schema: s, warehouse: w,
                 private_key_path: k, query_timeout: 300}
    bq: {type: bigquery, project: p, dataset: d}
    upper: {type: DuckDB, path: x.db}
    pg: {type: postgres, host: localhost}
)";

// The client opened ("duckdb {path}, at most {n} at once", "bigquery {project}.{dataset},
// timeout {text}, keyfile {path}, identity {variables}", "snowflake {user}@{account}, timeout
// {text}") or the rendered error.
std::string opened(const ResolvedConnection& connection) {
  // The hour is the default timeout. It shows up as 1h only where a client takes the default, so
  // the text tells it apart from a timeout of the connection's own.
  auto client = connection.connect(hour);
  if (!client) return client.error().to_string();
  // `connect` returns a pointer to the common client type, so the cast finds out which client was
  // really made; it gives null for any other kind.
  if (const auto* bq = dynamic_cast<const bigquery::BigQueryConnection*>(client->get())) {
    // The text is built from the client's configuration and not from the connection, so it shows
    // what reached the client after defaults and the choice of method were applied.
    const bigquery::BigQueryConfig& config = bq->config();
    return "bigquery " + config.project + "." + config.dataset + ", timeout " +
           (config.timeout ? config.timeout->text() : "none") + ", keyfile " +
           config.keyfile.value_or("none") + ", identity " +
           (bq->identity_env() ? std::to_string(bq->identity_env()->size()) : "none");
  }
  if (const auto* sf = dynamic_cast<const snowflake::SnowflakeConnection*>(client->get())) {
    const snowflake::SnowflakeConfig& config = sf->config();
    return "snowflake " + config.user + "@" + config.account + ", timeout " +
           (config.timeout ? config.timeout->text() : "none");
  }
  // This is the last kind tried. A client that is none of the three gets a text of its own, which
  // matches no row, instead of a null pointer being used below.
  const auto* duck = dynamic_cast<const duckdb::DuckDbConnection*>(client->get());
  if (duck == nullptr) return "another client";
  // The limit is optional, and a client without one is shown as "any".
  const auto limit = duck->max_concurrency();
  return "duckdb " + duck->path() + ", at most " + (limit ? std::to_string(*limit) : "any") +
         " at once";
}

// `env_` is declared after `dir_` and so is destroyed first, while the directory that HOME names
// still exists.
class ResolvedConnectionConnect : public ::testing::Test {
 protected:
  // Both files define the profile `shop`, but with different targets and paths. The path of the
  // opened client therefore tells which file was read: dev.db for the one under HOME, ci.db for
  // the one in the project directory.
  void SetUp() override {
    // With HOME set here, the default lookup finds the file written below and not one that belongs
    // to whoever runs the tests.
    env_.set("HOME", (dir_.path() / "home").string());
    dir_.write("home/.dbt/profiles.yml", profiles);
    dir_.write("project/profiles.yml",
               "shop:\n  target: ci\n  outputs:\n    ci: {type: duckdb, path: ci.db}\n");
  }
  test_support::TempDir dir_;
  test_support::net::ScopedEnv env_;
};

// Each row goes through `connect` alone and no query is run, which is why paths and keys that do
// not exist can be used.
TEST_F(ResolvedConnectionConnect, OpensTheClientOfEachVariant) {
  const std::string project_dir = (dir_.path() / "project").string();
  // This directory is never created. Its row expects an error naming the missing file, although a
  // usable one lies under HOME.
  const std::string elsewhere = (dir_.path() / "elsewhere").string();
  const RC::Dbt dbt{.name = "wh", .profile = "shop"};
  // Each call copies the base connection before setting the target, so the rows cannot affect one
  // another.
  const auto dbt_target = [&](const char* target) {
    RC::Dbt with_target = dbt;
    with_target.target = target;
    return ResolvedConnection{with_target};
  };
  struct Row {
    const char* name;
    ResolvedConnection connection;
    std::string outcome;
  };
  // The keyfile k.json reaches the BigQuery client only with the method service-account; with no
  // method the client shows "keyfile none". A missing dbt cloud credentials file does not stop a
  // dbt connection from opening. The direct BigQuery and Snowflake rows fall back to the hour they
  // are given, shown as 1h, unless they carry a timeout such as 90s. Profile names are matched by
  // case, so Shop is not found where shop exists.
  const Row rows[] = {
      {"duckdb_path_not_checked",
       {duckdb::CompiledDuckDb{
           .name = "wh", .path = "no/such/dir.db", .identity_env = identity_env}},
       "duckdb no/such/dir.db, at most 1 at once"},
      {"dbt_default_location_and_target",
       {RC::Dbt{.name = "wh",
                .profile = "shop",
                .dbt_cloud_credentials_file = "/nowhere/cloud.yml",
                .identity_env = identity_env}},
       "duckdb dev.db, at most 1 at once"},
      {"dbt_named_target", dbt_target("prod"), "duckdb /srv/prod.db, at most 1 at once"},
      {"dbt_profiles_dir",
       {RC::Dbt{.name = "wh", .profile = "shop", .profiles_dir = project_dir}},
       "duckdb ci.db, at most 1 at once"},
      {"dbt_profiles_dir_without_file_tries_no_other",
       {RC::Dbt{.name = "wh", .profile = "shop", .profiles_dir = elsewhere}},
       "authentication failed: profiles.yml not found at " + elsewhere + "/profiles.yml"},
      {"dbt_unknown_profile",
       {RC::Dbt{.name = "wh", .profile = "Shop"}},
       "authentication failed: profile 'Shop' not found in profiles.yml"},
      {"dbt_unknown_target", dbt_target("staging"),
       "authentication failed: target 'staging' not found in profile 'shop'"},
      {"dbt_duckdb_path_not_text", dbt_target("numbered"),
       "missing required field 'path' in profile output"},
      // The default time-out plays no part on the dbt road.
      {"dbt_snowflake_output", dbt_target("lake"), "snowflake u@a, timeout none"},
      {"dbt_snowflake_output_with_timeout", dbt_target("lake_timed"), "snowflake u@a, timeout 5m"},
      {"dbt_bigquery_output", dbt_target("bq"),
       "bigquery p.d, timeout none, keyfile none, identity none"},
      {"dbt_type_case_differs", dbt_target("upper"), "unsupported adapter type: DuckDB"},
      {"dbt_unknown_type", dbt_target("pg"), "unsupported adapter type: postgres"},
      {"bigquery_default_timeout",
       {bigquery::CompiledBigQuery{.name = "wh",
                                   .project = "p",
                                   .dataset = "d",
                                   .keyfile = "k.json",
                                   .location = "EU",
                                   .identity_env = identity_env}},
       "bigquery p.d, timeout 1h, keyfile none, identity 1"},
      {"bigquery_own_timeout",
       {bigquery::CompiledBigQuery{.name = "wh",
                                   .project = "p",
                                   .dataset = "d",
                                   .method = "service-account",
                                   .keyfile = "k.json",
                                   .timeout = *duration::Duration::parse("90s")}},
       "bigquery p.d, timeout 90s, keyfile k.json, identity none"},
      {"bigquery_method_refused",
       {bigquery::CompiledBigQuery{
           .name = "wh", .project = "p", .dataset = "d", .method = "oauth-secrets"}},
       "unsupported adapter type: bigquery auth method 'oauth-secrets'"},
      {"snowflake_default_timeout",
       {snowflake::CompiledSnowflake{.name = "wh",
                                     .account = "a",
                                     .user = "u",
                                     .database = "d",
                                     .schema = "s",
                                     .warehouse = "w",
                                     .private_key_path = "k",
                                     .identity_env = identity_env}},
       "snowflake u@a, timeout 1h"},
      {"snowflake_own_timeout",
       {snowflake::CompiledSnowflake{.name = "wh",
                                     .account = "a",
                                     .user = "u",
                                     .database = "d",
                                     .schema = "s",
                                     .warehouse = "w",
                                     .private_key_path = "k",
                                     .timeout = *duration::Duration::parse("90s")}},
       "snowflake u@a, timeout 90s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(opened(row.connection), row.outcome);
  }
}

// One connection object is opened twice with the file replaced in between. If the first result
// were kept in the object or elsewhere, the second call would still give dev.db.
TEST_F(ResolvedConnectionConnect, ReadsTheProfilesFileAnewOnEveryCall) {
  const ResolvedConnection connection{RC::Dbt{.name = "wh", .profile = "shop"}};
  EXPECT_EQ(opened(connection), "duckdb dev.db, at most 1 at once");
  // The profile and the target keep their names and only the path changes, so the new path can
  // come only from reading the file again.
  dir_.write("home/.dbt/profiles.yml",
             "shop:\n  target: dev\n  outputs:\n    dev: {type: duckdb, path: moved.db}\n");
  EXPECT_EQ(opened(connection), "duckdb moved.db, at most 1 at once");
}

// This goes the whole way, from YAML through the client to an answer, where the other tests stop
// at the text or at the opened client.
TEST_F(ResolvedConnectionConnect, CompiledFileConnectionQueriesTheProgram) {
  // The object is not named again, but it stays alive until the test ends and so outlasts the
  // query.
  test_support::RealDuckDb program;
  const std::string database = (dir_.path() / "shop.db").string();
  // Inside single quotes YAML takes the path literally, so a backslash in it starts no escape.
  auto connection = read("type: duckdb\nname: shop\npath: '" + database + "'\n");
  ASSERT_TRUE(connection) << connection.error().to_string();
  auto client = connection->connect(hour);
  ASSERT_TRUE(client) << client.error().to_string();
  auto answer = (*client)->query_scalar("SELECT 40 + 2 AS answer");
  ASSERT_TRUE(answer) << answer.error().to_string();
  // The answer is compared as a JSON number, so the string "42" would not pass.
  EXPECT_EQ(*answer, nlohmann::json(42));
  // Opening does not check the path, and the test itself never creates the file. Finding it after
  // the query shows that the path from the YAML was the one used.
  EXPECT_TRUE(std::filesystem::exists(database));
}

}  // namespace
}  // namespace vesk::runtime::warehouse
