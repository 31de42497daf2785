/*
 * Checks resolve_connection_by_name, which looks up a name in a table of connection specs and
 * gives a compiled connection or an unresolved-reference error. spec() reads YAML into a spec, the
 * call resolves it, and outcome() renders either result as text, so one string comparison covers
 * every serialized field. The identity test reads identity_env() and name() directly instead,
 * because an identity that is not found leaves the connection resolved, just without an
 * environment.
 */
#include "runtime/warehouse/resolve_connection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/yaml_text.h"

namespace vesk::runtime::warehouse {
namespace {

using platform::yaml::Mode;

kind::connection::ConnectionSpec spec(const std::string& yaml) {
  auto read =
      test_support::read_yaml_text(yaml, Mode::strict, kind::connection::read_connection_spec);
  // ASSERT_ macros need a function returning void, so a bad spec is recorded here and the test
  // goes on with an empty one. The message is evaluated only on failure, when read does hold an
  // error.
  EXPECT_TRUE(read) << read.error().to_string();
  return read ? *read : kind::connection::ConnectionSpec{};
}

// The compiled connection as its file holds it, or the rendered error.
std::string outcome(const std::expected<ResolvedConnection, UnresolvedConnection>& resolved) {
  // The error text and the YAML share one string type, so a row can expect either without saying
  // which.
  if (!resolved) return resolved.error().to_string();
  return test_support::write_yaml_text(
      [&](platform::yaml::Writer& writer) { resolved->serialize(writer); });
}

TEST(ResolveConnectionByName, CopiesTheSpecIntoTheCompiledVariantOfTheSameKind) {
  struct Row {
    const char* name;
    const char* spec;
    const char* compiled;
  };
  // Optional fields left out of the spec are written as null, not skipped. For dbtCloud, a missing
  // key and an explicit null both give a null credentials file, while an empty mapping {} selects
  // the default ~/.dbt/dbt_cloud.yml. Paths keep their "~", timeouts keep their spelling ("90 s",
  // "5m"), and a path of one blank is not trimmed.
  const Row rows[] = {
      {"dbt_without_dbt_cloud", "type: dbt\nprofile: shop\ntarget: prod\nprofilesDir: ci\n",
       "type: dbt\nname: wh\nprofile: shop\ntarget: prod\nprofilesDir: ci\n"
       "dbtCloudCredentialsFile: null\n"},
      {"dbt_cloud_without_file", "type: dbt\nprofile: shop\ndbtCloud: {}\n",
       "type: dbt\nname: wh\nprofile: shop\ntarget: null\nprofilesDir: null\n"
       "dbtCloudCredentialsFile: ~/.dbt/dbt_cloud.yml\n"},
      {"dbt_cloud_file_as_written",
       "type: dbt\nprofile: shop\ndbtCloud: {credentialsFile: ~/creds/cloud.yml}\n",
       "type: dbt\nname: wh\nprofile: shop\ntarget: null\nprofilesDir: null\n"
       "dbtCloudCredentialsFile: ~/creds/cloud.yml\n"},
      {"dbt_cloud_null", "type: dbt\nprofile: shop\ndbtCloud: null\n",
       "type: dbt\nname: wh\nprofile: shop\ntarget: null\nprofilesDir: null\n"
       "dbtCloudCredentialsFile: null\n"},
      {"bigquery_without_timeout", "type: bigquery\nproject: '42'\ndataset: d\nidentity: gcp\n",
       "type: bigquery\nname: wh\nproject: '42'\ndataset: d\nexecutionProject: null\n"
       "method: null\nkeyfile: null\ntimeout: null\nlocation: null\n"},
      {"bigquery_all_fields",
       "type: bigquery\nproject: p\ndataset: d\nexecutionProject: e\nmethod: oauth\n"
       "keyfile: k.json\ntimeout: 90 s\nlocation: EU\n",
       "type: bigquery\nname: wh\nproject: p\ndataset: d\nexecutionProject: e\nmethod: oauth\n"
       "keyfile: k.json\ntimeout: 90 s\nlocation: EU\n"},
      {"duckdb", "type: duckdb\npath: ' '\n", "type: duckdb\nname: wh\npath: ' '\n"},
      {"snowflake",
       "type: snowflake\naccount: a\nuser: u\ndatabase: d\nschema: s\n"
       "warehouse: w\nrole: r\nprivateKeyPath: k\ntimeout: 5m\n",
       "type: snowflake\nname: wh\naccount: a\nuser: u\ndatabase: d\nschema: s\nwarehouse: w\n"
       "role: r\nprivateKeyPath: k\ntimeout: 5m\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The second entry is there so that picking the wrong connection would show.
    const ConnectionTable connections = {{"wh", spec(row.spec)}, {"other", spec("[duckdb, o]")}};
    // The identity table is empty, yet the bigquery row that names gcp still resolves, and its
    // identity does not appear in the output.
    EXPECT_EQ(outcome(resolve_connection_by_name("wh", connections, {})), row.compiled);
  }
}

TEST(ResolveConnectionByName, FindsOnlyTheExactName) {
  const ConnectionTable connections = {{"warehouse", spec("{type: duckdb, path: w.db}")}};
  struct Row {
    const char* name;
    const ConnectionTable* table;
    const char* outcome;
  };
  const ConnectionTable none;
  // Neither case nor blanks are normalized: "Warehouse" and "warehouse " both miss, and the error
  // quotes the name just as it was asked for. An empty name is an ordinary miss too.
  const Row rows[] = {
      {"warehouse", &connections, "type: duckdb\nname: warehouse\npath: w.db\n"},
      {"Warehouse", &connections, "unresolved reference: Connection 'Warehouse' not found"},
      {"warehouse ", &connections, "unresolved reference: Connection 'warehouse ' not found"},
      {"", &connections, "unresolved reference: Connection '' not found"},
      {"warehouse", &none, "unresolved reference: Connection 'warehouse' not found"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(outcome(resolve_connection_by_name(row.name, *row.table, {})), row.outcome);
  }
}

TEST(ResolveConnectionByName, AttachesTheNamedIdentitysEnvironmentOrNothing) {
  // The environment has to come through unchanged: "${HOME}" stays unexpanded and the variable
  // with an empty value is kept.
  const subprocess::EnvMap gcp_env = {{"GOOGLE_APPLICATION_CREDENTIALS", "${HOME}/sa.json"},
                                      {"EMPTY", ""}};
  const IdentityTable identities = {{"gcp", kind::IdentitySpec{gcp_env}},
                                    {"other", kind::IdentitySpec{{{"X", "1"}}}}};
  const ConnectionTable connections = {
      {"bq", spec("{type: bigquery, project: p, dataset: d, identity: gcp}")},
      {"dbt", spec("{type: dbt, profile: p, identity: gcp}")},
      {"duck", spec("{type: duckdb, path: w.db, identity: gcp}")},
      {"sf", spec("{type: snowflake, account: a, user: u, database: d, schema: s, warehouse: w, "
                  "privateKeyPath: k, identity: gcp}")},
      {"missing", spec("{type: bigquery, project: p, dataset: d, identity: nobody}")},
      {"case", spec("{type: bigquery, project: p, dataset: d, identity: GCP}")},
      {"unnamed", spec("{type: bigquery, project: p, dataset: d}")},
  };
  struct Row {
    const char* name;
    const IdentityTable* identities;
    std::optional<subprocess::EnvMap> env;
  };
  const IdentityTable no_identities;
  // Each of the four kinds carries its identity's environment. A name absent from the table, one
  // differing only in case (GCP for gcp) and no name at all give nullopt, which is distinct from
  // an empty map.
  const Row rows[] = {
      {"bq", &identities, gcp_env},           {"dbt", &identities, gcp_env},
      {"duck", &identities, gcp_env},         {"sf", &identities, gcp_env},
      {"missing", &identities, std::nullopt}, {"case", &identities, std::nullopt},
      {"unnamed", &identities, std::nullopt}, {"bq", &no_identities, std::nullopt},
  };
  for (const Row& row : rows) {
    // "bq" appears twice, so the suffix tells the run without identities apart in a failure
    // message.
    SCOPED_TRACE(std::string(row.name) + (row.identities->empty() ? " without identities" : ""));
    auto resolved = resolve_connection_by_name(row.name, connections, *row.identities);
    // Without this stop, the lines below would use a result that holds no connection.
    ASSERT_TRUE(resolved) << resolved.error().to_string();
    EXPECT_EQ(resolved->identity_env(), row.env);
    EXPECT_EQ(resolved->name(), row.name);
  }
}

}  // namespace
}  // namespace vesk::runtime::warehouse
