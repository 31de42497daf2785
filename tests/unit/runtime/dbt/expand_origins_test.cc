#include "runtime/dbt/expand_origins.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/kind/parse_kinds.h"
#include "support/dbt_stand_in.h"
#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::runtime::dbt {
namespace {

using Strings = std::vector<std::string>;
using test_support::StandInProject;

// Records a failure and returns an empty list, because a fatal assertion cannot be used in a
// function that returns a value.
std::vector<kind::VeskKind> parse(const std::string& text) {
  auto kinds = kind::parse_kinds(text);
  if (!kinds) ADD_FAILURE() << kinds.error().to_string();
  return kinds ? *kinds : std::vector<kind::VeskKind>{};
}

std::string origin(const std::string& name, const std::string& project_dir) {
  // Doubled braces become single ones in the formatted text. The connection text below is not
  // formatted, so its braces are single.
  return fmt::format(
      "---\nkind: Origin\napiVersion: vesk.dev/v1alpha1\nmetadata: {{name: {}}}\n"
      "spec: {{type: DBT, connection: dbt, projectDir: '{}'}}\n",
      name, project_dir);
}

constexpr const char* connection_resource =
    "---\nkind: Connection\napiVersion: vesk.dev/v1alpha1\nmetadata: {name: dbt}\n"
    "spec: {type: dbt, profile: jaffle}\n";

std::string user_asset(const std::string& name, const std::string& upstream) {
  return fmt::format(
      "---\nkind: Asset\napiVersion: vesk.dev/v1alpha1\nmetadata: {{name: {}}}\n"
      "spec: {{upstreams: ['{}']}}\n",
      name, upstream);
}

// A manifest of one model writing db.core.{model} and one tested source reading
// db.{schema}.{table}.
std::string manifest(const std::string& model, const std::string& source_schema,
                     const std::string& table) {
  // The model depends on the source, which gives the model's asset its upstream, and the test
  // depends on it too, which gives the source its conditions. The source's database is written
  // "DB" and the model's "db", so a match between the two must ignore case.
  return fmt::format(
      R"({{"nodes": {{
        "model.p.{0}": {{"unique_id": "model.p.{0}", "resource_type": "model", "name": "{0}",
                        "package_name": "p", "database": "db", "schema": "core",
                        "depends_on": {{"nodes": ["source.p.raw.{2}"]}}}},
        "test.p.t": {{"unique_id": "test.p.t", "resource_type": "test", "name": "t",
                     "package_name": "p", "depends_on": {{"nodes": ["source.p.raw.{2}"]}},
                     "test_metadata": {{"name": "not_null"}}}}}},
      "sources": {{"source.p.raw.{2}": {{"unique_id": "source.p.raw.{2}", "name": "{2}",
                  "source_name": "raw", "database": "DB", "schema": "{1}"}}}}}})",
      model, source_schema, table);
}

// The resources after expansion, or the error (when the resources must have stayed as they were).
std::expected<std::vector<kind::VeskKind>, DbtError> expand(std::vector<kind::VeskKind> resources) {
  // The expansion changes the list in place, so a copy is kept to prove that a failure leaves it
  // untouched, with no half-added resources.
  const std::vector<kind::VeskKind> before = resources;
  auto expanded = expand_dbt_origins(resources);
  if (!expanded) {
    EXPECT_EQ(resources, before);
    return std::unexpected(std::move(expanded.error()));
  }
  return resources;
}

// "Kind name" per resource.
Strings names(const std::vector<kind::VeskKind>& resources) {
  Strings out;
  for (const kind::VeskKind& resource : resources) {
    out.push_back(fmt::format("{} {}", resource.kind(), resource.name()));
  }
  return out;
}

class ExpandDbtOrigins : public ::testing::Test {
 protected:
  // Declared first because the two projects below build their paths from it, and members are
  // initialized in declaration order.
  test_support::TempDir dir_;
  test_support::DbtOnPath dbt_;
  StandInProject a_{dir_.path() / "a"};
  StandInProject b_{dir_.path() / "b"};
};

TEST_F(ExpandDbtOrigins, LeavesResourcesWithoutOriginsAlone) {
  test_support::net::ScopedEnv env;
  env.set("PATH", "/nonexistent");  // no dbt to run
  const std::vector<kind::VeskKind> resources = parse(connection_resource + user_asset("x", "y"));
  EXPECT_EQ(expand(resources), resources);
}

TEST_F(ExpandDbtOrigins, AppendsEachOriginsResourcesAndTheSkipSyncOnce) {
  a_.manifest(manifest("orders", "landing", "events"));
  b_.manifest(manifest("customers", "landing", "clicks"));
  auto resources = expand(parse(user_asset("report", "B.customers") + connection_resource +
                                origin("A", a_.dir().string()) + origin("B", b_.dir().string())));
  ASSERT_TRUE(resources.has_value()) << resources.error().to_string();
  // The given resources keep their places, origins included, and the generated ones follow in
  // origin order. The skip sync appears among A's resources, and B, which has a source of its own,
  // does not add a second.
  EXPECT_EQ(names(*resources), (Strings{"Asset report", "Connection dbt", "Origin A", "Origin B",
                                        "Conditions dbt-tests-A.raw.events", "Asset A.raw.events",
                                        "Sync vesk-skip-sync", "Sync A-dbt-run", "Asset A.orders",
                                        "Conditions dbt-tests-B.raw.clicks", "Asset B.raw.clicks",
                                        "Sync B-dbt-run", "Asset B.customers"}));
  // No `--target` is passed, since the connection names none.
  EXPECT_EQ(a_.runs(), (std::vector<Strings>{{"compile", "--project-dir", a_.dir().string(),
                                              "--profile", "jaffle"}}));
  EXPECT_EQ(b_.runs().size(), 1u);
}

TEST_F(ExpandDbtOrigins, RedirectsSourcesToTheModelsOfOtherOrigins) {
  a_.manifest(manifest("orders", "landing", "events"));
  // B reads A's model db.core.orders as its source raw.orders.
  b_.manifest(manifest("customers", "CORE", "orders"));
  // The user's asset names B's source, to show that upstreams written by hand are redirected along
  // with generated ones.
  auto resources = expand(parse(user_asset("report", "B.raw.orders") + connection_resource +
                                origin("A", a_.dir().string()) + origin("B", b_.dir().string())));
  ASSERT_TRUE(resources.has_value()) << resources.error().to_string();
  Strings upstreams;
  for (const kind::VeskKind& resource : *resources) {
    // Other kinds are skipped, so the list below shows only assets and their upstreams.
    if (const auto* asset = std::get_if<kind::VeskKind::Asset>(&resource.variant)) {
      upstreams.push_back(
          fmt::format("{} <- {}", asset->metadata.name, fmt::join(asset->spec.upstreams, ",")));
    }
  }
  // B's source Asset is gone; its Conditions resource and skip sync stay (nothing uses them).
  EXPECT_EQ(upstreams, (Strings{"report <- A.orders", "A.raw.events <- ",
                                "A.orders <- A.raw.events", "B.customers <- A.orders"}));
}

TEST_F(ExpandDbtOrigins, ReportsTheFirstFailure) {
  struct Row {
    const char* name;
    std::string manifest_a;
    std::string manifest_b;
    std::string exit_a;
    std::string error;
  };
  const Row rows[] = {
      {"dbt_fails", "", "{}", "4",
       "origin expansion failed: dbt compile exited with exit status: 4: "},
      {"manifest_without_nodes", "{\n  \"sources\": {}\n}", R"({"nodes": {}})", "0",
       "manifest.json parse error: missing field `nodes` at line 3 column 1"},
      {"manifest_not_json", "{\"nodes\": {}", R"({"nodes": {}})", "0",
       "manifest.json parse error: syntax error while parsing object - unexpected end of input; "
       "expected '}' at line 1 column 12"},
      {"relation_written_twice", manifest("orders", "s", "t"), manifest("orders", "s", "u"), "0",
       "origin expansion failed: Relation db.core.orders is output by models in multiple Origins: "
       "A, B"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both projects are set up anew for each row, so neither a manifest nor an exit state carries
    // over from the row before.
    a_.manifest(row.manifest_a);
    a_.answer("", "", row.exit_a);
    b_.manifest(row.manifest_b);
    auto resources = expand(parse(connection_resource + origin("A", a_.dir().string()) +
                                  origin("B", b_.dir().string())));
    ASSERT_FALSE(resources.has_value());
    EXPECT_EQ(resources.error().to_string(), row.error);
  }
  // The first failing dbt run ends everything: B was compiled only in the rows after it.
  EXPECT_EQ(b_.runs().size(), 3u);
}

TEST_F(ExpandDbtOrigins, RunsDbtForEveryOriginOfOneName) {
  a_.manifest(manifest("first", "s", "t"));
  b_.manifest(manifest("second", "s", "t"));
  // Two origins share the name O but have different project directories.
  auto resources = expand(
      parse(connection_resource + origin("O", a_.dir().string()) + origin("O", b_.dir().string())));
  ASSERT_TRUE(resources.has_value()) << resources.error().to_string();
  EXPECT_EQ(a_.runs().size(), 1u);
  EXPECT_EQ(b_.runs().size(), 1u);
  // The later manifest stands for both.
  const Strings all = names(*resources);
  // Resources are generated once per origin, both times from the second manifest, hence two equal
  // assets. Both write db.core.second, yet this is no conflict, as the origin name is the same.
  EXPECT_EQ(std::count(all.begin(), all.end(), "Asset O.second"), 2);
  EXPECT_EQ(std::count(all.begin(), all.end(), "Asset O.first"), 0);
}

}  // namespace
}  // namespace vesk::runtime::dbt
