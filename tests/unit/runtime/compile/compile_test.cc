#include "runtime/compile/compile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/compile/compiled_asset.h"
#include "runtime/config/vesk_config.h"
#include "runtime/dbt/cloud/job_ids.h"
#include "runtime/log_export/generate_export_resources.h"
#include "support/dir_entries.h"
#include "support/net/dbt_cloud_stand_in.h"
#include "support/resource_text.h"
#include "support/temp_dir.h"

namespace vesk::runtime::compile {
namespace {

namespace fs = std::filesystem;
using test_support::asset;
using test_support::conditions;
using test_support::connection;
using test_support::project;
using test_support::read_file;
using test_support::sync;

// The resources a project that exports its logs compiles besides its own; none without export
// settings.
std::vector<kind::VeskKind> export_resources(const std::optional<config::ExportConfig>& settings) {
  if (!settings) return {};
  return log_export::generate_export_resources(*settings);
}

std::vector<std::string> asset_files(const fs::path& target) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(target / "assets")) {
    names.push_back(entry.path().filename());
  }
  // Directory iteration has no specified order, so the names are sorted to compare with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// GoogleTest builds a fresh fixture for each test, so each starts with its own temporary directory
// and no resources or target from another.
class Compile : public ::testing::Test {
 protected:
  fs::path resources() const { return temp_.path() / "resources"; }
  fs::path target() const { return temp_.path() / "target"; }
  // Writing a name again replaces the earlier text, which the tests use to change a.yaml between
  // two compiles into the same target.
  void write(const std::string& name, const std::string& text) {
    temp_.write("resources/" + name, text);
  }
  // Runs a full compile and reduces it to its error text, with "" for success. A successful call
  // has also updated the target, so tests call it for that effect as well.
  std::string error_of(const std::optional<config::ExportConfig>& export_config = std::nullopt) {
    auto output = compile(resources(), target(), export_resources(export_config));
    return output ? "" : output.error().to_string();
  }

  test_support::TempDir temp_;
};

TEST_F(Compile, WritesTheTargetAndReturnsWhatItWrote) {
  write("a.yaml", project({asset("orders", "{upstreams: [raw], connection: wh}"), asset("raw"),
                           connection("wh")}));
  auto output = compile(resources(), target());
  ASSERT_TRUE(output) << output.error().to_string();
  ASSERT_EQ(output->assets.size(), 2u);
  // Assets come back in the order they were declared, orders before raw. The one edge in the graph
  // is the one between orders and its upstream raw.
  EXPECT_EQ(output->assets[0].name(), "orders");
  EXPECT_EQ(output->graph.edges.size(), 1u);
  EXPECT_EQ(asset_files(target()), (std::vector<std::string>{"orders.yaml", "raw.yaml"}));
  // The compiled file carries the connection's settings inside it, so reading orders.yaml alone is
  // enough to get "wh" back.
  auto orders = parse_compiled_asset(read_file(target() / "assets" / "orders.yaml"));
  ASSERT_TRUE(orders) << orders.error().to_string();
  ASSERT_TRUE(orders->connection);
  EXPECT_EQ(orders->connection->name(), "wh");
}

TEST_F(Compile, AppendsTheExportResourcesOnlyWithExportSettings) {
  write("a.yaml", asset("orders"));
  ASSERT_EQ(error_of(), "");
  EXPECT_EQ(asset_files(target()), std::vector<std::string>{"orders.yaml"});

  // Three generated assets join the user's one. Their names start with "vesk-export-", which sorts
  // after "orders", so the list stays in order.
  ASSERT_EQ(error_of(config::ExportConfig{.connection = "wh", .dataset = "logs"}), "");
  EXPECT_EQ(asset_files(target()),
            (std::vector<std::string>{"orders.yaml", "vesk-export-evaluate_logs.yaml",
                                      "vesk-export-sync_evaluations.yaml",
                                      "vesk-export-sync_logs.yaml"}));
  auto sync_logs =
      parse_compiled_asset(read_file(target() / "assets" / "vesk-export-sync_logs.yaml"));
  ASSERT_TRUE(sync_logs) << sync_logs.error().to_string();
  // The generated sync runs the export for its own log only: the asset vesk-export-sync_logs
  // selects "sync_logs".
  EXPECT_EQ(sync_logs->spec.on_drift.at(0).sync.run.args,
            (std::vector<std::string>{"vesk", "export", "--select", "sync_logs"}));

  // Compiled again without them, their files go.
  ASSERT_EQ(error_of(), "");
  EXPECT_EQ(asset_files(target()), std::vector<std::string>{"orders.yaml"});
}

// An Asset written by the user under a generated name comes first: its spec wins and the
// generated onDrift entry is merged into its list.
TEST_F(Compile, UserAssetOfAGeneratedNameComesFirst) {
  // The user's onDrift entry asks for afterOrigin. That is why the generated entry is expected at
  // index 0 and the user's at index 1, although the user's asset was read first.
  write("a.yaml", project({asset("vesk-export-sync_logs",
                                 "{upstreams: [orders], onDrift: [{conditions: c, sync: s, "
                                 "mergePosition: afterOrigin}]}"),
                           asset("orders"), conditions("c"), sync("s")}));
  auto output = compile(resources(), target(),
                        export_resources(config::ExportConfig{.connection = "w", .dataset = "d"}));
  ASSERT_TRUE(output) << output.error().to_string();
  const ResolvedAsset& merged = output->assets.at(0);
  EXPECT_EQ(merged.name(), "vesk-export-sync_logs");
  EXPECT_EQ(merged.spec.upstreams, std::vector<std::string>{"orders"});
  ASSERT_EQ(merged.on_drift.size(), 2u);
  EXPECT_EQ(merged.on_drift[0].conditions_ref, "vesk-export-drift");
  EXPECT_EQ(merged.on_drift[1].conditions_ref, "c");
}

// The dbt Cloud stage runs after resolution and before anything is written, with the credentials
// file of the first asset on a dbt connection that names one.
TEST_F(Compile, MapsDbtCloudJobsBetweenResolutionAndOutput) {
  test_support::net::DbtCloudStandIn stand_in;
  // The job with id 3 builds the model "orders". The asset using it is named shop.orders, so the
  // id reaches it only through its modelName.
  stand_in.answer({{"/api/v2/accounts/12345/jobs/",
                    {200, R"({"data": [{"id": 3, "execute_steps": ["dbt run -s orders"]}]})"}}});
  const std::string credentials =
      stand_in
          .credentials(std::string("account-id: 12345\ntoken-value: t\naccount-host: ") +
                       test_support::net::DbtCloudStandIn::host + "\n")
          .string();
  const std::string cloud =
      "{type: dbt, profile: p, dbtCloud: {credentialsFile: '" + credentials + "'}}";
  // A dbt connection without dbt Cloud, or one with it that no asset uses, asks nothing.
  write("a.yaml",
        project({asset("a", "{connection: plain}"), connection("plain", "{type: dbt, profile: p}"),
                 connection("unused", cloud)}));
  EXPECT_EQ(error_of(), "");
  // Taking the requests also clears them, so each count covers only what was asked since the
  // previous take.
  EXPECT_EQ(stand_in.take_requests().size(), 0u);

  write("a.yaml",
        project({asset("a", "{connection: plain}"),
                 asset("shop.orders", "{connection: cloud, modelName: orders}"),
                 connection("plain", "{type: dbt, profile: p}"), connection("cloud", cloud)}));
  auto output = compile(resources(), target());
  ASSERT_TRUE(output) << output.error().to_string();
  // An asset outside dbt Cloud has no job id set at all, which differs from having an empty one.
  EXPECT_EQ(output->assets.at(0).dbt_cloud_job_ids, std::nullopt);
  EXPECT_EQ(output->assets.at(1).dbt_cloud_job_ids, runtime::dbt::cloud::JobIdSet{3});
  auto orders = parse_compiled_asset(read_file(target() / "assets" / "shop.orders.yaml"));
  ASSERT_TRUE(orders) << orders.error().to_string();
  EXPECT_EQ(orders->spec.dbt_cloud_job_ids, runtime::dbt::cloud::JobIdSet{3});
  EXPECT_EQ(stand_in.take_requests().size(), 1u);
  // Kept to compare with the file after the failing compiles below, which must leave it byte for
  // byte the same.
  const std::string written = read_file(target() / "assets" / "shop.orders.yaml");

  // A resolution error comes first: nothing is asked.
  write("a.yaml", project({asset("shop.orders", "{connection: cloud, upstreams: [nope]}"),
                           connection("cloud", cloud)}));
  // The unknown upstream is found while resolving, so the compile ends before the connection's
  // credentials are put to use.
  EXPECT_EQ(error_of(), "unresolved reference: Asset 'nope' not found");
  EXPECT_EQ(stand_in.take_requests().size(), 0u);

  // A failed request writes nothing.
  stand_in.answer({});
  write("a.yaml", project({asset("shop.orders", "{connection: cloud, modelName: orders}"),
                           asset("b"), connection("cloud", cloud)}));
  EXPECT_EQ(error_of(), "dbt Cloud API error: API request failed: http status: 404");
  EXPECT_EQ(read_file(target() / "assets" / "shop.orders.yaml"), written);
  // Asset b has nothing to do with dbt Cloud. Its missing file shows that the failure stopped the
  // whole output, not only the asset that needed the request.
  EXPECT_FALSE(fs::exists(target() / "assets" / "b.yaml"));
}

TEST_F(Compile, FailureBeforeWritingLeavesThePreviousTargetAsItWas) {
  write("a.yaml", project({asset("a"), asset("b")}));
  ASSERT_EQ(error_of(), "");
  const std::string graph = read_file(target() / "graph.json");

  // An asset that names itself as upstream is the smallest cycle. This one fails after the file
  // has parsed, while the unknown kind below fails in reading it, so both an early and a later
  // failure are covered.
  write("a.yaml", project({asset("a", "{upstreams: [a]}")}));
  EXPECT_EQ(error_of(), "dependency cycle detected involving 'a'");
  write("a.yaml", "kind: Nope\n");
  EXPECT_NE(error_of(), "");
  // The file of b must survive as well, although the new a.yaml no longer declares it: stale files
  // go only when a compile succeeds.
  EXPECT_EQ(asset_files(target()), (std::vector<std::string>{"a.yaml", "b.yaml"}));
  EXPECT_EQ(read_file(target() / "graph.json"), graph);
}

// Nothing is written first, so the resources directory was never created.
TEST_F(Compile, ReportsAMissingResourcesDirectory) {
  EXPECT_EQ(error_of(),
            "failed to read assets directory: assets directory not found: " + resources().string());
}

}  // namespace
}  // namespace vesk::runtime::compile
