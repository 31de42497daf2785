#include "runtime/compile/compile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/compile/compiled_asset.h"
#include "support/resource_text.h"
#include "support/temp_dir.h"

namespace vesk::runtime::compile {
namespace {

namespace fs = std::filesystem;
using test_support::asset;
using test_support::conditions;
using test_support::connection;
using test_support::project;
using test_support::sync;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> asset_files(const fs::path& target) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(target / "assets")) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Compile : public ::testing::Test {
 protected:
  fs::path resources() const { return temp_.path() / "resources"; }
  fs::path target() const { return temp_.path() / "target"; }
  void write(const std::string& name, const std::string& text) {
    temp_.write("resources/" + name, text);
  }
  std::string error_of(const std::optional<config::ExportConfig>& export_config = std::nullopt) {
    auto output = compile(resources(), target(), export_config);
    return output ? "" : output.error().to_string();
  }

  test_support::TempDir temp_;
};

TEST_F(Compile, WritesTheTargetAndReturnsWhatItWrote) {
  write("a.yaml", project({asset("orders", "{upstreams: [raw], connection: wh}"), asset("raw"),
                           connection("wh")}));
  auto output = compile(resources(), target(), std::nullopt);
  ASSERT_TRUE(output) << output.error().to_string();
  ASSERT_EQ(output->assets.size(), 2u);
  EXPECT_EQ(output->assets[0].name(), "orders");
  EXPECT_EQ(output->graph.edges.size(), 1u);
  EXPECT_EQ(asset_files(target()), (std::vector<std::string>{"orders.yaml", "raw.yaml"}));
  auto orders = parse_compiled_asset(read(target() / "assets" / "orders.yaml"));
  ASSERT_TRUE(orders) << orders.error().to_string();
  ASSERT_TRUE(orders->connection);
  EXPECT_EQ(orders->connection->name(), "wh");
}

TEST_F(Compile, AppendsTheExportResourcesOnlyWithExportSettings) {
  write("a.yaml", asset("orders"));
  ASSERT_EQ(error_of(), "");
  EXPECT_EQ(asset_files(target()), std::vector<std::string>{"orders.yaml"});

  ASSERT_EQ(error_of(config::ExportConfig{.connection = "wh", .dataset = "logs"}), "");
  EXPECT_EQ(asset_files(target()),
            (std::vector<std::string>{"orders.yaml", "vesk-export-evaluate_logs.yaml",
                                      "vesk-export-sync_evaluations.yaml",
                                      "vesk-export-sync_logs.yaml"}));
  auto sync_logs = parse_compiled_asset(read(target() / "assets" / "vesk-export-sync_logs.yaml"));
  ASSERT_TRUE(sync_logs) << sync_logs.error().to_string();
  EXPECT_EQ(sync_logs->spec.on_drift.at(0).sync.run.args,
            (std::vector<std::string>{"vesk", "export", "--select", "sync_logs"}));

  // Compiled again without them, their files go.
  ASSERT_EQ(error_of(), "");
  EXPECT_EQ(asset_files(target()), std::vector<std::string>{"orders.yaml"});
}

// An Asset written by the user under a generated name comes first: its spec wins and the
// generated onDrift entry is merged into its list.
TEST_F(Compile, UserAssetOfAGeneratedNameComesFirst) {
  write("a.yaml", project({asset("vesk-export-sync_logs",
                                 "{upstreams: [orders], onDrift: [{conditions: c, sync: s, "
                                 "mergePosition: afterOrigin}]}"),
                           asset("orders"), conditions("c"), sync("s")}));
  auto output = compile(resources(), target(), config::ExportConfig{.connection = "w", .dataset = "d"});
  ASSERT_TRUE(output) << output.error().to_string();
  const ResolvedAsset& merged = output->assets.at(0);
  EXPECT_EQ(merged.name(), "vesk-export-sync_logs");
  EXPECT_EQ(merged.spec.upstreams, std::vector<std::string>{"orders"});
  ASSERT_EQ(merged.on_drift.size(), 2u);
  EXPECT_EQ(merged.on_drift[0].conditions_ref, "vesk-export-drift");
  EXPECT_EQ(merged.on_drift[1].conditions_ref, "c");
}

// Until dbt Cloud job mapping is part of the build, a project that needs it fails whole and
// writes nothing, rather than compiling without it.
TEST_F(Compile, RefusesWhatThisBuildCannotCompile) {
  struct Row {
    const char* name;
    std::string project;
    std::string error;
  };
  const Row rows[] = {
      {"dbt_cloud_connection_in_use",
       project({asset("a"), asset("b", "{connection: cloud}"),
                connection("cloud", "{type: dbt, profile: p, dbtCloud: {}}")}),
       "dbt Cloud API error: asset 'b' uses connection 'cloud', which sets dbtCloud: this build "
       "does not map dbt Cloud jobs"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write("a.yaml", row.project);
    EXPECT_EQ(error_of(), row.error);
    EXPECT_FALSE(fs::exists(target()));
  }
  // A dbt connection without dbt Cloud, or one with it that no asset uses, compiles.
  write("a.yaml", project({asset("a", "{connection: plain}"),
                           connection("plain", "{type: dbt, profile: p}"),
                           connection("unused", "{type: dbt, profile: p, dbtCloud: {}}")}));
  EXPECT_EQ(error_of(), "");
}

TEST_F(Compile, FailureBeforeWritingLeavesThePreviousTargetAsItWas) {
  write("a.yaml", project({asset("a"), asset("b")}));
  ASSERT_EQ(error_of(), "");
  const std::string graph = read(target() / "graph.json");

  write("a.yaml", project({asset("a", "{upstreams: [a]}")}));
  EXPECT_EQ(error_of(), "dependency cycle detected involving 'a'");
  write("a.yaml", "kind: Nope\n");
  EXPECT_NE(error_of(), "");
  EXPECT_EQ(asset_files(target()), (std::vector<std::string>{"a.yaml", "b.yaml"}));
  EXPECT_EQ(read(target() / "graph.json"), graph);
}

TEST_F(Compile, ReportsAMissingResourcesDirectory) {
  EXPECT_EQ(error_of(), "failed to read assets directory: assets directory not found: " +
                            resources().string());
}

}  // namespace
}  // namespace vesk::runtime::compile
