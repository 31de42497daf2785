#include "runtime/serve/controller/controller_inputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/filter.h"
#include "platform/log/logger.h"
#include "runtime/compile/compile.h"
#include "runtime/compile/compiled_asset.h"
#include "support/compiled_asset_text.h"
#include "support/resource_text.h"
#include "support/temp_dir.h"

namespace vesk::runtime::serve::controller {
namespace {

using compile::graph::DependencyGraph;
using compile::graph::GraphEdge;
using compile::graph::GraphNode;
using test_support::compiled_asset_text;
using test_support::on_drift_text;

constexpr const char* sql_10m = "{type: SQL, name: q10, query: select 1, interval: 10m}";
constexpr const char* sql_5m = "{type: SQL, name: q5, query: select 1, interval: 5m}";
constexpr const char* sql_none = "{type: SQL, name: q, query: select 1}";
constexpr const char* command_none = "{type: Command, name: c, run: [check]}";
constexpr const char* command_2m = "{type: Command, name: c2, run: [check], interval: 2m}";
constexpr const char* fresh_1h = "{type: Freshness, name: f, maxAge: 1d, interval: 1h}";
constexpr const char* fresh_90s = "{type: Freshness, name: f90, maxAge: 1d, interval: 90s}";
constexpr const char* sql_1m30s = "{type: SQL, name: q90, query: select 1, interval: 1m 30s}";

TEST(ParseAssetEntry, IntervalIsTheShortestAmongConditionsThatHaveOne) {
  struct Row {
    const char* name;
    std::string on_drift;
    std::optional<std::string> interval;  // the text of the chosen interval
  };
  const std::string sql_pair =
      std::string("[") + sql_10m + ", " + sql_5m + ", " + command_none + "]";
  const Row rows[] = {
      {"sql_ten_and_five_command_none", "[" + on_drift_text(sql_pair) + "]", "5m"},
      {"only_conditions_without_interval",
       "[" + on_drift_text(std::string("[") + sql_none + ", " + command_none + "]") + "]",
       std::nullopt},
      {"across_entries",
       "[" + on_drift_text(std::string("[") + fresh_1h + "]") + ", " +
           on_drift_text(std::string("[") + command_2m + "]") + "]",
       "2m"},
      {"equal_spans_keep_the_first",
       "[" + on_drift_text(std::string("[") + fresh_90s + ", " + sql_1m30s + "]") + "]", "90s"},
      {"no_entries", "[]", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CompiledTexts texts = {{"orders", compiled_asset_text("orders", row.on_drift)}};
    const auto entry = parse_asset_entry("orders", texts);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->interval ? std::optional(entry->interval->text()) : std::nullopt,
              row.interval);
  }
}

TEST(ParseAssetEntry, KeepsTheParsedAssetAndTheSyncSettings) {
  const std::string on_drift = "[" + on_drift_text(std::string("[") + sql_none + "]") + "]";
  const CompiledTexts texts = {
      {"manual", compiled_asset_text("manual", on_drift, "", "autoSync: false")},
      {"bare", compiled_asset_text("bare")},
      {"broken", "spec: [\n"},
  };
  const auto manual = parse_asset_entry("manual", texts);
  ASSERT_TRUE(manual);
  EXPECT_EQ(manual->name, "manual");
  ASSERT_TRUE(manual->compiled);
  EXPECT_EQ(*manual->compiled, *compile::parse_compiled_asset(texts.at("manual")));
  EXPECT_FALSE(manual->auto_sync);
  EXPECT_TRUE(manual->has_on_drift);

  const auto bare = parse_asset_entry("bare", texts);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->auto_sync);
  EXPECT_FALSE(bare->has_on_drift);

  EXPECT_FALSE(parse_asset_entry("broken", texts));
  EXPECT_FALSE(parse_asset_entry("unselected", texts));
}

TEST(ParseAssetEntry, WarnsAboutATextThatDoesNotParse) {
  const CompiledTexts texts = {{"broken", "apiVersion: v\nmetadata: {name: broken}\n"}};
  EXPECT_EXIT(
      {
        platform::log::install(platform::log::Filter(), false);
        parse_asset_entry("broken", texts);
        parse_asset_entry("unselected", texts);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "WARN skipping asset asset=broken error=missing field `spec`[^\n]*\n$");
}

GraphNode asset_node(const std::string& name) { return GraphNode{name, "Asset", {}}; }

TEST(BuildControllerInputs, GraphDecidesGroupsSelectionDecidesEntries) {
  // a -> hidden -> b: hidden is not selected; c alone; d, e both fail to parse or are left out.
  const DependencyGraph graph{{asset_node("a"), asset_node("b"), asset_node("c"), asset_node("d"),
                               asset_node("e"), asset_node("hidden")},
                              {{"a", "hidden"}, {"d", "e"}, {"hidden", "b"}, {"x", "c"}}};
  const CompiledTexts texts = {
      {"a", compiled_asset_text("a")},
      {"b", compiled_asset_text("b")},
      {"c", compiled_asset_text("c")},
      {"d", "not: [a compiled asset\n"},
  };
  const std::vector<ControllerInput> inputs = build_controller_inputs(graph, texts);
  ASSERT_EQ(inputs.size(), 2u);

  std::vector<std::string> first;
  for (const auto& entry : inputs[0].assets) first.push_back(entry.name);
  EXPECT_EQ(first, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(inputs[0].edges, (std::vector<GraphEdge>{{"a", "hidden"}, {"hidden", "b"}}));
  EXPECT_FALSE(inputs[0].cache_dir);

  ASSERT_EQ(inputs[1].assets.size(), 1u);
  EXPECT_EQ(inputs[1].assets[0].name, "c");
  // An edge from something that is no node still travels with the member it touches.
  EXPECT_EQ(inputs[1].edges, (std::vector<GraphEdge>{{"x", "c"}}));
}

}  // namespace
}  // namespace vesk::runtime::serve::controller

namespace vesk::runtime::serve {
namespace {

namespace fs = std::filesystem;

// A project of two groups, {a, b} and {c}, compiled into a target that is then removed: the
// inputs come from the compilation's own result.
class ControllerInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.write("resources/assets.yaml",
                test_support::project({test_support::asset("a", "{upstreams: [b]}"),
                                       test_support::asset("b"), test_support::asset("c")}));
    auto compiled = compile::compile(temp_.path() / "resources", temp_.path() / "target");
    ASSERT_TRUE(compiled) << compiled.error().to_string();
    compiled_ = std::move(*compiled);
    fs::remove_all(temp_.path() / "target");
    config_.vesk_dir = temp_.path() / "state";
  }

  std::expected<std::vector<ControllerInput>, ServeError> load(
      std::vector<std::string> selectors = {},
      std::optional<fs::path> cache_dir = std::nullopt) const {
    return controller_inputs(compiled_, selectors, {}, config_, cache_dir);
  }

  test_support::TempDir temp_;
  compile::CompileOutput compiled_;
  config::VeskConfig config_;
};

std::string outcome(const std::expected<std::vector<ControllerInput>, ServeError>& inputs) {
  if (!inputs) return inputs.error().to_string();
  std::string text;
  for (const ControllerInput& input : *inputs) {
    text += "[";
    for (const auto& entry : input.assets) {
      text += entry.name;
      if (!entry.compiled || entry.compiled->name() != entry.name) text += "(no asset)";
    }
    text += "]";
  }
  return text;
}

TEST_F(ControllerInputs, MaxControllersCountsOnlyGroupsThatKeepAnAsset) {
  struct Row {
    const char* name;
    std::optional<std::uint64_t> max_controllers;
    std::vector<std::string> selectors;
    std::string outcome;
  };
  const std::string too_many =
      "parse error: dependency graph has {} connected components, but maxControllers is set to "
      "{}. Reduce the number of independent asset groups or increase maxControllers in vesk.yaml.";
  const auto refused = [&](int groups, int max) {
    std::string text = too_many;
    text.replace(text.find("{}"), 2, std::to_string(groups));
    text.replace(text.find("{}"), 2, std::to_string(max));
    return text;
  };
  const Row rows[] = {
      {"no_limit", std::nullopt, {}, "[ab][c]"},         {"equal_accepted", 2, {}, "[ab][c]"},
      {"one_fewer_refused", 1, {}, refused(2, 1)},       {"zero_refused", 0, {"c"}, refused(1, 0)},
      {"unselected_group_not_counted", 1, {"b"}, "[b]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    config_.max_controllers = row.max_controllers;
    EXPECT_EQ(outcome(load(row.selectors)), row.outcome);
  }
}

TEST_F(ControllerInputs, EveryInputGetsTheCacheDirectory) {
  const auto defaulted = load();
  ASSERT_TRUE(defaulted) << defaulted.error().to_string();
  for (const ControllerInput& input : *defaulted) {
    EXPECT_EQ(input.cache_dir, temp_.path() / "state" / "cache" / "evaluate");
  }
  const auto given = load({}, fs::path("/srv/cache"));
  ASSERT_TRUE(given);
  for (const ControllerInput& input : *given) EXPECT_EQ(input.cache_dir, fs::path("/srv/cache"));
}

TEST_F(ControllerInputs, SelectionFailuresAreCompileErrors) {
  EXPECT_EQ(outcome(load({"nothing"})),
            "compile error: unresolved reference: asset 'asset 'nothing' not found in graph' not "
            "found");
}

}  // namespace
}  // namespace vesk::runtime::serve
