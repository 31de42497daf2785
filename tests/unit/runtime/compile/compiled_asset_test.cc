/*
 * Checks the compiled asset file from both sides: the exact YAML the writer produces and what
 * parse_compiled_asset makes of it. Project text is parsed and resolved into ResolvedAsset values,
 * written out as text, read back as CompiledAsset and compared with the value expected from the
 * resolved asset. Texts that YAML could mistake for other types take the same round trip. A last
 * table feeds handwritten files to the parser alone, to fix its defaults and the wording of its
 * refusals.
 */
#include "runtime/compile/compiled_asset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/compile/output/compiled_asset_yaml.h"
#include "runtime/compile/resolve.h"
#include "support/resource_text.h"
#include "support/yaml_text.h"

namespace vesk::runtime::compile {
namespace {

using test_support::asset;
using test_support::conditions;
using test_support::connection;
using test_support::parse_project;
using test_support::project;
using test_support::sync;

// A failed resolution is recorded without ending the test and yields an empty list. Callers
// therefore assert the size before they index into the result.
std::vector<ResolvedAsset> resolve_text(const std::string& text) {
  auto resolved = resolve(parse_project(text));
  EXPECT_TRUE(resolved) << resolved.error().to_string();
  return resolved ? std::move(resolved->assets) : std::vector<ResolvedAsset>{};
}

// A writer failure is returned as text, so the comparison in the caller fails and shows the
// reason.
std::string text_of(const ResolvedAsset& resolved) {
  auto text = output::compiled_asset_text(resolved);
  return text ? *text : "writer error: " + text.error().to_string();
}

// What a later stage reads back, from what compilation wrote of `resolved`.
CompiledAsset compiled(const ResolvedAsset& resolved) {
  // Most fields come straight from the resolved asset's spec, but onDrift, the job ids, the model
  // name and the connection come from what resolution and later stages filled in. The apiVersion
  // is the fixed one the writer puts out.
  return CompiledAsset{
      .api_version = "vesk.dev/v1alpha1",
      .metadata = resolved.metadata,
      .spec = CompiledAssetSpec{.upstreams = resolved.spec.upstreams,
                                .on_drift = resolved.on_drift,
                                .auto_sync = resolved.spec.auto_sync,
                                .dbt_cloud_job_ids = resolved.dbt_cloud_job_ids,
                                .evaluate_cache_ttl = resolved.spec.evaluate_cache_ttl,
                                .model_name = resolved.model_name},
      .connection = resolved.connection,
  };
}

const std::string full_project = project({
    "apiVersion: vesk.dev/v1alpha1\nkind: Asset\n"
    "metadata: {name: orders, labels: {tier: gold, team: '42'}, annotations: {note: 'yes'}}\n"
    "spec: {connection: wh, upstreams: [raw, raw], autoSync: false, evaluateCacheTtl: 90s,\n"
    "       modelName: stg_orders, onDrift: [{conditions: checks, sync: build, with: {t: x}}]}\n",
    asset("raw"),
    conditions("checks",
               "[{type: SQL, name: 'true', query: select 1, timeout: 1m},"
               " {type: Freshness, name: fresh, maxAge: 1h, interval: '0', column: at,"
               "  checkAt: '0 6 * * *'},"
               " {type: Command, name: cmd, run: [check, '{{ sync.t }}'],"
               "  env: {B: '2', A: '1'}, identity: id}]"),
    sync("build",
         "{pre: {type: Command, args: [prep]}, run: {type: Command, args: [dbt, run,"
         " -s, '{{ asset.modelName }}'], timeout: 10m}, identity: id}"),
    connection("wh", "{type: bigquery, project: '123', dataset: d, identity: id}"),
    test_support::identity("id"),
});

TEST(CompiledAssetText, WritesEveryKeyInItsPlace) {
  std::vector<ResolvedAsset> assets = resolve_text(full_project);
  ASSERT_EQ(assets.size(), 2u);
  // Set by hand, because resolution alone does not fill in job ids; the dbt Cloud stage does.
  assets[0].dbt_cloud_job_ids = {{-3, 12}};
  // Key order is fixed by the writer, not by the source: labels and env come out sorted, so team
  // precedes tier and A precedes B. Some unset values are written as null, such as interval, while
  // others are left out, such as the timeout of pre. The identity named by a condition or sync is
  // written, but the one named by the connection is not. Quotes appear only where a bare value
  // would change type, so '42' has them and 90s does not.
  EXPECT_EQ(text_of(assets[0]),
            "apiVersion: vesk.dev/v1alpha1\n"
            "kind: Asset\n"
            "metadata:\n"
            "  name: orders\n"
            "  labels:\n"
            "    team: '42'\n"
            "    tier: gold\n"
            "  annotations:\n"
            "    note: 'yes'\n"
            "spec:\n"
            "  upstreams:\n"
            "  - raw\n"
            "  - raw\n"
            "  onDrift:\n"
            "  - conditions:\n"
            "    - type: SQL\n"
            "      name: 'true'\n"
            "      query: select 1\n"
            "      interval: null\n"
            "      evaluateCacheTtl: null\n"
            "      timeout: 1m\n"
            "    - type: Freshness\n"
            "      name: fresh\n"
            "      maxAge: 1h\n"
            "      interval: '0'\n"
            "      checkAt: 0 6 * * *\n"
            "      column: at\n"
            "      evaluateCacheTtl: null\n"
            "    - type: Command\n"
            "      name: cmd\n"
            "      run:\n"
            "      - check\n"
            "      - x\n"
            "      interval: null\n"
            "      env:\n"
            "        A: '1'\n"
            "        B: '2'\n"
            "      evaluateCacheTtl: null\n"
            "      identity: id\n"
            "    conditionsRef: checks\n"
            "    sync:\n"
            "      pre:\n"
            "        type: Command\n"
            "        args:\n"
            "        - prep\n"
            "        env: {}\n"
            "      run:\n"
            "        type: Command\n"
            "        args:\n"
            "        - dbt\n"
            "        - run\n"
            "        - -s\n"
            "        - stg_orders\n"
            "        env: {}\n"
            "        timeout: 10m\n"
            "      post: null\n"
            "      identity: id\n"
            "    syncRefName: build\n"
            "  autoSync: false\n"
            "  dbtCloudJobIds:\n"
            "  - -3\n"
            "  - 12\n"
            "  evaluateCacheTtl: 90s\n"
            "  modelName: stg_orders\n"
            "connection:\n"
            "  type: bigquery\n"
            "  name: wh\n"
            "  project: '123'\n"
            "  dataset: d\n"
            "  executionProject: null\n"
            "  method: null\n"
            "  keyfile: null\n"
            "  timeout: null\n"
            "  location: null\n");
  // An asset with nothing set writes only what is always written.
  EXPECT_EQ(text_of(assets[1]),
            "apiVersion: vesk.dev/v1alpha1\nkind: Asset\nmetadata:\n  name: raw\n"
            "spec:\n  autoSync: true\n  modelName: raw\n");
}

TEST(CompiledAssetText, ReadsBackToWhatWasWritten) {
  std::vector<ResolvedAsset> assets = resolve_text(full_project);
  ASSERT_EQ(assets.size(), 2u);
  // The smallest 64-bit value is written as a subtraction because its digits alone do not fit a
  // signed literal before the minus sign applies. It checks that the reader takes the full
  // negative range.
  assets[0].dbt_cloud_job_ids = {{7, -9223372036854775807 - 1}};
  for (const ResolvedAsset& resolved : assets) {
    SCOPED_TRACE(resolved.name());
    auto read = parse_compiled_asset(text_of(resolved));
    ASSERT_TRUE(read) << read.error().to_string();
    CompiledAsset want = compiled(resolved);
    // The identity environment lives in memory only.
    if (want.connection) {
      // The parsed file cannot hold this environment, so the expected value must drop it before
      // the two are compared. The lambda is compiled for each kind of connection, so a new kind
      // needs an identity_env member too.
      std::visit([](auto& variant) { variant.identity_env.reset(); }, want.connection->variant);
    }
    EXPECT_EQ(*read, want);
  }
}

// Texts that a careless writer turns into something else read back as the same texts, in every
// place a compiled file holds one; a NUL and a leading byte-order mark included.
TEST(CompiledAssetText, KeepsHostileTextsAsTheyAre) {
  for (const std::string& text : test_support::hostile_texts()) {
    // Built directly instead of through resolve, so template rendering cannot touch the text and
    // only the writer and the parser are under test. The label uses the text as both key and
    // value, since keys need the same quoting.
    ResolvedAsset resolved;
    resolved.metadata.name = "a";
    resolved.metadata.labels = {{text, text}};
    resolved.model_name = text;
    resolved.spec.upstreams = {text};
    resolved.on_drift.push_back(ResolvedOnDriftEntry{
        .conditions = {kind::DesiredCondition{kind::SqlCondition{.name = text, .query = text}}},
        .conditions_ref = text,
        .sync = kind::SyncSpec{.run = kind::SyncStep{.args = {text}, .env = {{"E", text}}}},
        .sync_ref_name = text,
    });
    resolved.connection = warehouse::ResolvedConnection{
        warehouse::duckdb::CompiledDuckDb{.name = text, .path = text}};
    const std::string written = text_of(resolved);
    auto read = parse_compiled_asset(written);
    ASSERT_TRUE(read) << written << read.error().to_string();
    // The connection built here never gets an identity environment, so nothing has to be reset
    // before comparing.
    EXPECT_EQ(*read, compiled(resolved)) << written;
  }
}

TEST(ParseCompiledAsset, ReadsDefaultsAndRefusesWhatIsNoCompiledAsset) {
  // The shortest valid start of a file, to which most rows append. It has no kind, and its
  // apiVersion is not the one the writer uses, so the rows that succeed show that the parser
  // insists on neither.
  constexpr const char* head = "apiVersion: v\nmetadata: {name: a}\n";
  struct Row {
    const char* name;
    std::string text;
    std::string outcome;  // the error, or a summary of what was read
  };
  // An empty "spec:" counts as an empty mapping and gives defaults, while an explicit ~ is
  // refused. Unquoted scalars are accepted where text is wanted, so modelName 42 reads as "42",
  // but a quoted '7' is no job id. The ids [7, 7, 0x10] become 7,16: the repeat collapses and the
  // hexadecimal value is 16. The out-of-range id is one above the largest 64-bit signed value.
  // When several fields are missing, the error names the first in a fixed order, conditions before
  // sync.
  const Row rows[] = {
      {"empty_spec_gives_defaults", std::string(head) + "spec:\n",
       "upstreams=0 onDrift=0 autoSync=1 jobs=- ttl=- model=- connection=0"},
      {"kind_is_not_read", std::string(head) + "kind: Whatever\nspec: {}\n",
       "upstreams=0 onDrift=0 autoSync=1 jobs=- ttl=- model=- connection=0"},
      {"nulls_are_absent",
       std::string(head) +
           "spec: {dbtCloudJobIds: ~, evaluateCacheTtl: null, modelName: }\nconnection: ~\n",
       "upstreams=0 onDrift=0 autoSync=1 jobs=- ttl=- model=- connection=0"},
      {"repeated_job_ids_collapse",
       std::string(head) + "spec: {dbtCloudJobIds: [7, 7, 0x10], evaluateCacheTtl: 5m, "
                           "modelName: 42, upstreams: [1]}\n",
       "upstreams=1 onDrift=0 autoSync=1 jobs=7,16 ttl=5m model=42 connection=0"},
      {"missing_api_version_named_first", "spec: {}\n", "missing field `apiVersion`"},
      {"empty_text", "", "missing field `apiVersion`"},
      {"missing_spec", head, "missing field `spec`"},
      {"null_spec", std::string(head) + "spec: ~\n",
       "invalid type: unit value, expected struct CompiledAssetSpec"},
      {"not_a_mapping", "[a]\n", "invalid type: sequence, expected struct CompiledAsset"},
      {"repeated_key", std::string(head) + "spec: {}\nspec: {}\n", "duplicate field `spec`"},
      {"job_id_text", std::string(head) + "spec: {dbtCloudJobIds: ['7']}\n",
       "invalid type: string \"7\", expected i64"},
      {"job_id_out_of_range", std::string(head) + "spec: {dbtCloudJobIds: [9223372036854775808]}\n",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"auto_sync_text", std::string(head) + "spec: {autoSync: 'false'}\n",
       "invalid type: string \"false\", expected a boolean"},
      {"on_drift_item_without_sync",
       std::string(head) +
           "spec: {onDrift: [{conditions: [], conditionsRef: c, syncRefName: s}]}\n",
       "missing field `sync`"},
      {"on_drift_item_without_conditions_and_sync",
       std::string(head) + "spec: {onDrift: [{conditionsRef: c, syncRefName: s}]}\n",
       "missing field `conditions`"},
      {"on_drift_item_not_a_mapping", std::string(head) + "spec: {onDrift: [x]}\n",
       "invalid type: string \"x\", expected struct ResolvedOnDriftEntry"},
      {"connection_without_type", std::string(head) + "spec: {}\nconnection: {name: n}\n",
       "missing field `type`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto read = parse_compiled_asset(row.text);
    // A successful summary begins with "upstreams=", so a row that expects an error cannot pass if
    // its text is accepted, nor the other way round.
    if (!read) {
      EXPECT_EQ(read.error().to_string(), row.outcome);
      continue;
    }
    const CompiledAssetSpec& spec = read->spec;
    // A dash stands for no set at all; a set that is present but empty would show as nothing after
    // "jobs=".
    std::string jobs = "-";
    if (spec.dbt_cloud_job_ids) {
      jobs.clear();
      for (const std::int64_t id : *spec.dbt_cloud_job_ids) {
        jobs += (jobs.empty() ? "" : ",") + std::to_string(id);
      }
    }
    // std::to_string turns the boolean into an integer, so autoSync shows as 1 or 0.
    EXPECT_EQ("upstreams=" + std::to_string(spec.upstreams.size()) +
                  " onDrift=" + std::to_string(spec.on_drift.size()) +
                  " autoSync=" + std::to_string(spec.auto_sync) + " jobs=" + jobs +
                  " ttl=" + (spec.evaluate_cache_ttl ? spec.evaluate_cache_ttl->text() : "-") +
                  " model=" + spec.model_name.value_or("-") +
                  " connection=" + std::to_string(read->connection.has_value()),
              row.outcome);
  }
}

}  // namespace
}  // namespace vesk::runtime::compile
