/*
 * Pins down how resolve turns a project's parsed resources into merged, expanded assets with their
 * graph, or into one error that gathers the problems found. Each case assembles resource text from
 * the support helpers, runs it through parse_project and resolve, and inspects the outcome.
 * Failures are mostly compared as whole error texts, so the order of the problems and the checks
 * that hide later ones are part of the contract. The remaining cases look into the resolved
 * output, and the last one matches the warnings logged along the way. The cases share no state:
 * each builds its own project.
 */
#include "runtime/compile/resolve.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log/logger.h"
#include "support/resource_text.h"

namespace vesk::runtime::compile {
namespace {

using test_support::asset;
using test_support::conditions;
using test_support::connection;
using test_support::identity;
using test_support::origin;
using test_support::parse_project;
using test_support::project;
using test_support::sync;

// "" when the project resolves, else the error's text.
std::string error_of(const std::string& text) {
  auto resolved = resolve(parse_project(text));
  // Several problems come out as one text, a line for each, so comparing it whole also fixes their
  // number and order.
  return resolved ? "" : resolved.error().to_string();
}

// An asset of one onDrift entry pairing Conditions `c` with Sync `s`, plus the given keys.
std::string asset_cs(const std::string& name, const std::string& more = "") {
  // The separator is added only when there are extra keys: "upstreams: [b]" gives "{upstreams:
  // [b], onDrift: [...]}", and nothing gives "{onDrift: [...]}". The extra keys are passed without
  // braces of their own.
  return asset(name,
               "{" + more + (more.empty() ? "" : ", ") + "onDrift: [{conditions: c, sync: s}]}");
}

// The rows fix the order of the phases. Duplicates are looked for first and end the resolution, so
// the missing upstream 'gone' beside a doubled Connection is not reported. Then come the
// identities of Syncs, those of Connections, the references of the assets in input order, and last
// the cycles. An error in one of these later phases does not stop the next: the row
// "identities_then_assets_then_cycles" gets lines from all of them.
TEST(Resolve, CollectsEveryProblemInItsPlace) {
  // Names are counted per kind, so an Asset, a Sync and a Conditions may all be called 's'. Each
  // repeat after the first is an error of its own: three Syncs 's' give two lines. Assets differ,
  // as a second one of the same name is merged into the first, so three Assets 'a' give one line,
  // for the third. Origins may repeat freely.
  struct Row {
    const char* name;
    std::string project;
    // The order need not be that of the text. A Sync's own identity comes first, then those of
    // run, pre and post, so a, b, c, d are reported although pre is written before run. The cycle
    // of z and y names each member once, y before z, although z is defined first.
    std::string error;  // "" when it resolves
  };
  // References are looked up within the expected kind, so an upstream 'c' is missing even when
  // Conditions 'c' exists. Within one onDrift entry missing Conditions hide a missing Sync, but
  // the next entry is still checked: {x, s} and {c, y} report both x and y. Condition names must
  // be unique over all entries of an asset, whatever their types: an SQL and a Command condition
  // both named 'rows' clash.
  const Row rows[] = {
      {"empty_project", "", ""},
      {"duplicate_connection_stops_before_references",
       project({connection("wh"), connection("wh"), asset("a", "{upstreams: [gone]}")}),
       "duplicate resource: Connection 'wh' defined more than once"},
      {"duplicates_in_input_order",
       project({sync("s"), identity("i"), identity("i"), sync("s"), sync("s")}),
       "duplicate resource: Identity 'i' defined more than once\n"
       "duplicate resource: Sync 's' defined more than once\n"
       "duplicate resource: Sync 's' defined more than once"},
      {"third_asset_of_a_name", project({asset("a"), asset("a"), asset("a")}),
       "duplicate resource: Asset 'a' defined more than once"},
      {"kinds_count_apart", project({asset_cs("s"), conditions("c"), sync("s"), conditions("s")}),
       ""},
      {"origins_pass_unchecked", project({origin("o"), origin("o")}), ""},
      {"upstream_naming_other_kind",
       project({asset("a", "{upstreams: [c, wh]}"), conditions("c"), connection("wh")}),
       "unresolved reference: Asset 'c' not found\nunresolved reference: Asset 'wh' not found"},
      {"missing_conditions_hides_missing_sync", project({asset_cs("a")}),
       "unresolved reference: Conditions 'c' not found"},
      {"missing_sync", project({asset_cs("a"), conditions("c")}),
       "unresolved reference: Sync 's' not found"},
      {"errors_of_two_entries",
       project({asset("a", "{onDrift: [{conditions: x, sync: s}, {conditions: c, sync: y}]}"),
                conditions("c"), sync("s")}),
       "unresolved reference: Conditions 'x' not found\nunresolved reference: Sync 'y' not found"},
      {"condition_name_repeated_over_entries",
       project({asset("a", "{onDrift: [{conditions: c, sync: s}, {conditions: d, sync: s}]}"),
                conditions("c", "[{type: SQL, name: rows, query: q1}]"),
                conditions("d", "[{type: Command, name: rows, run: [x]}]"), sync("s")}),
       "invalid spec for kind Asset: on_drift contains duplicate condition name 'rows'"},
      {"condition_name_repeated_in_one_list",
       project({asset_cs("a"),
                conditions("c",
                           "[{type: SQL, name: r, query: q}, {type: SQL, name: r, "
                           "query: q}]"),
                sync("s")}),
       "invalid spec for kind Asset: on_drift contains duplicate condition name 'r'"},
      {"unused_sync_with_missing_identities",
       project({sync("s",
                     "{identity: a, pre: {type: Command, args: [x], identity: c}, run: "
                     "{type: Command, args: [x], identity: b}, post: {type: Command, "
                     "args: [x], identity: d}}")}),
       "unresolved reference: Identity 'a' not found\n"
       "unresolved reference: Identity 'b' not found\n"
       "unresolved reference: Identity 'c' not found\n"
       "unresolved reference: Identity 'd' not found"},
      {"connection_identity_missing",
       project({connection("wh", "{type: duckdb, path: p, identity: gone}")}),
       "unresolved reference: Identity 'gone' not found"},
      {"command_condition_identity_missing",
       project({asset_cs("a"),
                conditions("c",
                           "[{type: Command, name: n, run: [x], "
                           "identity: gone}]"),
                sync("s")}),
       "unresolved reference: Identity 'gone' not found"},
      // The command identities of an asset are looked at only when all its entries resolved.
      {"entry_errors_hide_command_identities",
       project({asset("a", "{onDrift: [{conditions: c, sync: s}, {conditions: c2, sync: y}]}"),
                conditions("c", "[{type: Command, name: n, run: [x], identity: gone}]"),
                conditions("c2"), sync("s")}),
       "unresolved reference: Sync 'y' not found"},
      {"missing_upstream_then_missing_connection",
       project({asset("a", "{upstreams: [up], connection: wh}")}),
       "unresolved reference: Asset 'up' not found\n"
       "unresolved reference: Connection 'wh' not found"},
      {"self_reference_is_a_cycle", project({asset("a", "{upstreams: [a]}")}),
       "dependency cycle detected involving 'a'"},
      {"identities_then_assets_then_cycles",
       project({asset("z", "{upstreams: [y]}"), asset("y", "{upstreams: [z]}"),
                asset("b", "{upstreams: [gone], connection: nowhere}"),
                asset("a", "{onDrift: [{conditions: none, sync: s}]}"),
                sync("s", "{run: {type: Command, args: [x], identity: id-s}}"),
                connection("wh", "{type: duckdb, path: p, identity: id-c}")}),
       "unresolved reference: Identity 'id-s' not found\n"
       "unresolved reference: Identity 'id-c' not found\n"
       "unresolved reference: Asset 'gone' not found\n"
       "unresolved reference: Connection 'nowhere' not found\n"
       "unresolved reference: Conditions 'none' not found\n"
       "dependency cycle detected involving 'y'\n"
       "dependency cycle detected involving 'z'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A mismatch is recorded without leaving the loop, so one run shows every row that fails.
    EXPECT_EQ(error_of(row.project), row.error);
  }
}

// The nesting stays visible to callers that branch on it: one asset's errors are one member.
TEST(Resolve, GroupsTheErrorsOfOneAsset) {
  auto resolved = resolve(
      parse_project(project({asset("a", "{upstreams: [x, y]}"), asset("b", "{upstreams: [z]}")})));
  ASSERT_FALSE(resolved);
  const auto& run = std::get<CompileError::Multiple>(resolved.error().variant);
  // Asserted, because the lines below index both members. Asset 'a' lacks x and y and becomes a
  // nested Multiple of two; asset 'b' lacks only z, and its single error stands bare, without a
  // Multiple around it.
  ASSERT_EQ(run.errors.size(), 2u);
  EXPECT_EQ(std::get<CompileError::Multiple>(run.errors[0].variant).errors.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<CompileError::Unresolved>(run.errors[1].variant));
}

// The second asset contributes its onDrift entries and nothing else. Its upstream 'x' and
// connection 'other' are defined nowhere, yet the project resolves, so these references are not
// even looked up.
TEST(Resolve, MergesTheOnDriftEntriesOfASecondAssetOfOneName) {
  const std::string text = project({
      asset("a",
            "{upstreams: [b], connection: wh, modelName: m1, onDrift: ["
            "{conditions: c1, sync: s}, {conditions: c2, sync: s, mergePosition: afterOrigin}]}"),
      asset("b"),
      asset("a",
            "{upstreams: [x], connection: other, modelName: m2, autoSync: false, onDrift: ["
            "{conditions: c3, sync: s, mergePosition: afterOrigin}]}"),
      conditions("c1"),
      conditions("c2"),
      conditions("c3"),
      sync("s"),
      connection("wh"),
  });
  auto resolved = resolve(parse_project(text));
  ASSERT_TRUE(resolved) << resolved.error().to_string();
  // Three Asset resources leave two resolved assets, and the merged one keeps the place of its
  // first definition.
  ASSERT_EQ(resolved->assets.size(), 2u);
  const ResolvedAsset& a = resolved->assets[0];
  EXPECT_EQ(a.name(), "a");
  EXPECT_EQ(resolved->assets[1].name(), "b");
  EXPECT_EQ(a.spec.upstreams, std::vector<std::string>{"b"});
  EXPECT_EQ(a.spec.connection, "wh");
  // The first definition does not set autoSync, and the false in the second does not reach the
  // result.
  EXPECT_TRUE(a.spec.auto_sync);
  EXPECT_EQ(a.model_name, "m1");
  std::vector<std::string> refs;
  for (const ResolvedOnDriftEntry& entry : a.on_drift) refs.push_back(entry.conditions_ref);
  // The merged list is not a plain concatenation, which would be c1, c2, c3. The added entry c3
  // lands behind c1 but ahead of c2, although c2 has the same mergePosition.
  EXPECT_EQ(refs, (std::vector<std::string>{"c1", "c3", "c2"}));
  // The spec holds the merged entries too, in the same order as the resolved list, so index 1 is
  // c3 in both.
  ASSERT_EQ(a.spec.on_drift.size(), 3u);
  EXPECT_EQ(a.spec.on_drift[1].conditions, "c3");
  ASSERT_TRUE(a.connection);
  EXPECT_EQ(a.connection->name(), "wh");
  EXPECT_FALSE(a.dbt_cloud_job_ids);
}

// Both assets use the same Sync and Conditions, so the expansion for one must not show up in the
// other. Placeholders are filled in the args of a Sync command and in the run list of a Command
// condition; env values and SQL queries keep theirs as written.
TEST(Resolve, ExpandsOneSyncDifferentlyForEachAssetAndEntry) {
  const std::string text = project({
      asset("orders", "{onDrift: [{conditions: c, sync: s, with: {mode: full}}]}"),
      asset("customers", "{modelName: dim_customers, onDrift: [{conditions: c, sync: s}]}"),
      conditions("c",
                 "[{type: Command, name: n, run: [check, '{{ asset.name }}', "
                 "'{{ sync.mode }}']}, {type: SQL, name: q, query: "
                 "'select count(*) > 0 from {{ asset.name }}'}]"),
      sync("s",
           "{run: {type: Command, args: [dbt, run, -s, '{{ asset.modelName }}', "
           "'{{ sync.mode }}'], env: {M: '{{ asset.name }}'}}}"),
  });
  auto resolved = resolve(parse_project(text));
  ASSERT_TRUE(resolved) << resolved.error().to_string();
  ASSERT_EQ(resolved->assets.size(), 2u);
  const ResolvedOnDriftEntry& orders = resolved->assets[0].on_drift.at(0);
  const ResolvedOnDriftEntry& customers = resolved->assets[1].on_drift.at(0);
  // 'orders' sets no modelName, so its asset name stands in for it; "full" comes from the entry's
  // own with map.
  EXPECT_EQ(orders.sync.run.args, (std::vector<std::string>{"dbt", "run", "-s", "orders", "full"}));
  // This entry has no with map: the unknown placeholder stays in place as text and is neither an
  // error nor an empty argument.
  EXPECT_EQ(customers.sync.run.args,
            (std::vector<std::string>{"dbt", "run", "-s", "dim_customers", "{{ sync.mode }}"}));
  EXPECT_EQ(orders.sync.run.env.at("M"), "{{ asset.name }}");
  // A condition sees the with values of the entry it is used in, although they are written for the
  // Sync.
  EXPECT_EQ(std::get<kind::CommandCondition>(orders.conditions[0].variant).run,
            (std::vector<std::string>{"check", "orders", "full"}));
  EXPECT_EQ(std::get<kind::CommandCondition>(customers.conditions[0].variant).run,
            (std::vector<std::string>{"check", "customers", "{{ sync.mode }}"}));
  EXPECT_EQ(std::get<kind::SqlCondition>(customers.conditions[1].variant).query,
            "select count(*) > 0 from {{ asset.name }}");
  EXPECT_EQ(orders.conditions_ref, "c");
  EXPECT_EQ(orders.sync_ref_name, "s");
}

// Follows the chain from asset 'a' to Connection 'bq' to Identity 'gcp': the compiled connection
// carries the environment of the Identity itself, not just its name.
TEST(Resolve, CompilesConnectionsWithTheirIdentityInMemory) {
  const std::string text = project({
      asset("a", "{connection: bq}"),
      connection("bq", "{type: bigquery, project: p, dataset: d, identity: gcp}"),
      identity("gcp", "{type: env, env: {GOOGLE_APPLICATION_CREDENTIALS: /k.json}}"),
  });
  auto resolved = resolve(parse_project(text));
  ASSERT_TRUE(resolved) << resolved.error().to_string();
  const auto& connection = resolved->assets.at(0).connection;
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection->identity_env());
  EXPECT_EQ(connection->identity_env()->at("GOOGLE_APPLICATION_CREDENTIALS"), "/k.json");
}

TEST(Resolve, BuildsTheGraphOfTheResolvedAssets) {
  const std::string text = project({
      asset("c", "{upstreams: [a, b, a]}"),
      "apiVersion: vesk.dev/v1alpha1\nkind: Asset\nmetadata: {name: a, labels: {tier: gold}}\n"
      "spec: {}\n",
      asset("b", "{upstreams: [a]}"),
  });
  auto resolved = resolve(parse_project(text));
  ASSERT_TRUE(resolved) << resolved.error().to_string();
  std::vector<std::string> order;
  for (const ResolvedAsset& a : resolved->assets) order.push_back(a.name());
  // The assets keep the input order, while the graph below lists its nodes by name.
  EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "b"}));
  // Edges run from the upstream to the asset that names it and are sorted. The upstreams [a, b, a]
  // of 'c' give a-c twice, as repeats are kept; with a-b from 'b' that makes four. Labels travel
  // from the metadata to the node.
  const graph::DependencyGraph want{
      .nodes = {{"a", "Asset", {{"tier", "gold"}}}, {"b", "Asset", {}}, {"c", "Asset", {}}},
      .edges = {{"a", "b"}, {"a", "c"}, {"a", "c"}, {"b", "c"}},
  };
  EXPECT_EQ(resolved->graph, want);
}

// Each warning once, in the order of resolution: Syncs, Connections, then the resolved assets.
TEST(Resolve, WarnsAboutSyncsConnectionsAndAssetsThatCannotWorkAsIntended) {
  // Identity 'missing' is not defined, which is an unresolved reference, yet the warnings about
  // assets are still expected after it. Several resources must stay silent: 'per-model' selects by
  // plain name, 'bq' may have an identity, 'fresh' has an interval and 'downstream' has an
  // upstream. 'tagged' is reported before 'whole-dag' although it is defined later.
  const std::string text = project({
      asset("idle"),
      asset("stuck", "{onDrift: [{conditions: sql, sync: per-model}]}"),
      asset("fresh", "{onDrift: [{conditions: fresh, sync: per-model}]}"),
      asset("downstream", "{upstreams: [stuck], onDrift: [{conditions: sql, sync: per-model}]}"),
      conditions("sql", "[{type: SQL, name: q, query: select true}]"),
      conditions("fresh", "[{type: Freshness, name: f, maxAge: 1h, interval: 5m, column: c}]"),
      sync("per-model", "{run: {type: Command, args: [dbt, run, -s, x]}}"),
      sync("whole-dag",
           "{pre: {type: Command, args: [dbt, run, -s, 'tag:nightly']}, "
           "run: {type: Command, args: [dbt, build]}}"),
      sync("tagged",
           "{run: {type: Command, args: [echo]}, post: {type: Command, "
           "args: [dbt, run, -s, 'tag:x']}}"),
      connection("duck", "{type: duckdb, path: p, identity: missing}"),
      connection("snow",
                 "{type: snowflake, account: a, user: u, database: d, schema: s, "
                 "warehouse: w, privateKeyPath: k, identity: sf}"),
      connection("bq", "{type: bigquery, project: p, dataset: d, identity: sf}"),
      identity("sf"),
  });
  // The statement runs in a child process, so the logger installed there does not affect other
  // tests, and its stderr is matched against the pattern. The child must exit by itself, as a
  // statement that merely returns fails the check. Each "[^\n]+" covers what the logger prints
  // before the level on one line, so no further line fits between two expected ones, and the final
  // "$" allows none after the last.
  EXPECT_EXIT(
      {
        platform::log::install(platform::log::Filter(), false);
        std::ignore = resolve(parse_project(text));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "WARN Sync 'tagged' uses tag-based selector 'tag:x' which may update multiple models in a "
      "single execution: this conflicts with Vesk's per-Asset reconciliation loop sync=tagged\n"
      "[^\n]+WARN Sync 'whole-dag' uses `dbt build` which updates multiple models in a single "
      "execution: this conflicts with Vesk's per-Asset reconciliation loop sync=whole-dag\n"
      "[^\n]+WARN identity on DuckDB/Snowflake Connection is not yet supported and will be "
      "ignored connection=duck identity=missing\n"
      "[^\n]+WARN identity on DuckDB/Snowflake Connection is not yet supported and will be "
      "ignored connection=snow identity=sf\n"
      "[^\n]+WARN Asset 'idle' has no onDrift entries: it will always be considered Ready "
      "asset=idle\n"
      "[^\n]+WARN Asset 'stuck' has no evaluation triggers \\(no interval, no upstreams\\): "
      "after initial evaluation in serve, its state will not change asset=stuck\n$");
}

}  // namespace
}  // namespace vesk::runtime::compile
