/*
 * Tests how a compiled target on disk becomes one input per group of connected assets. The fixture
 * writes a graph and asset files, each test adjusts the config or the files, and load() passes
 * them on. Results are flattened to a short text, so accepted groups and error messages can be
 * compared in the same table.
 */
#include "runtime/serve/load_controller_inputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/compile/graph/graph_json.h"
#include "support/compiled_asset_text.h"
#include "support/temp_dir.h"

namespace vesk::runtime::serve {
namespace {

namespace fs = std::filesystem;
using compile::graph::DependencyGraph;
using compile::graph::GraphNode;
using test_support::compiled_asset_text;

// A target of three groups: {a, b}, {c} and {d}, whose compiled file does not parse.
class LoadControllerInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    const DependencyGraph graph{
        {node("a"), node("b"), node("c"), node("d")},
        {{"a", "b"}},
    };
    temp_.write("target/graph.json", *compile::graph::write_graph_json(graph));
    for (const char* name : {"a", "b", "c"}) {
      temp_.write(std::string("target/assets/") + name + ".yaml", compiled_asset_text(name));
    }
    // An unclosed list, so the YAML does not parse. The load still succeeds and d is missing from
    // its result.
    temp_.write("target/assets/d.yaml", "spec: [\n");
    // The default cache directory is derived from this path.
    config_.vesk_dir = temp_.path() / "state";
  }

  static GraphNode node(const std::string& name) { return GraphNode{name, "Asset", {}}; }

  std::expected<std::vector<ControllerInput>, ServeError> load(
      std::vector<std::string> selectors = {},
      std::optional<fs::path> cache_dir = std::nullopt) const {
    return load_controller_inputs(target(), selectors, {}, config_, cache_dir);
  }
  fs::path target() const { return temp_.path() / "target"; }

  test_support::TempDir temp_;
  config::VeskConfig config_;
};

// Gives the error's text, or each input's asset names in brackets: the groups {a, b} and {c}
// become "[ab][c]".
std::string outcome(const std::expected<std::vector<ControllerInput>, ServeError>& inputs) {
  if (!inputs) return inputs.error().to_string();
  std::string text;
  for (const ControllerInput& input : *inputs) {
    text += "[";
    for (const auto& entry : input.assets) text += entry.name;
    text += "]";
  }
  return text;
}

TEST_F(LoadControllerInputs, MaxControllersCountsOnlyGroupsThatKeepAnAsset) {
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
    // Each call replaces the first "{}" still there, so the group count must be filled in before
    // the limit.
    text.replace(text.find("{}"), 2, std::to_string(groups));
    text.replace(text.find("{}"), 2, std::to_string(max));
    return text;
  };
  // Two groups remain after d is dropped, so a limit of 2 passes and 1 is refused. Zero is a real
  // limit, not "no limit": selecting c leaves one group, which is more than 0. Selecting b leaves
  // "[b]", without a, and c no longer counts against the limit of 1.
  const Row rows[] = {
      {"no_limit", std::nullopt, {}, "[ab][c]"},         {"equal_accepted", 2, {}, "[ab][c]"},
      {"one_fewer_refused", 1, {}, refused(2, 1)},       {"zero_refused", 0, {"c"}, refused(1, 0)},
      {"unselected_group_not_counted", 1, {"b"}, "[b]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Set anew for each row, since config_ is shared by the whole loop and load() reads it.
    config_.max_controllers = row.max_controllers;
    EXPECT_EQ(outcome(load(row.selectors)), row.outcome);
  }
}

TEST_F(LoadControllerInputs, EveryInputGetsTheCacheDirectory) {
  const auto defaulted = load();
  ASSERT_TRUE(defaulted) << defaulted.error().to_string();
  for (const ControllerInput& input : *defaulted) {
    // Without a directory of its own the call uses cache/evaluate below vesk_dir; a given path is
    // taken as it is.
    EXPECT_EQ(input.cache_dir, temp_.path() / "state" / "cache" / "evaluate");
  }
  const auto given = load({}, fs::path("/srv/cache"));
  ASSERT_TRUE(given);
  for (const ControllerInput& input : *given) EXPECT_EQ(input.cache_dir, fs::path("/srv/cache"));
}

TEST_F(LoadControllerInputs, ReadFailuresAreCompileErrors) {
  // The asset files stay in place: a missing graph alone makes the whole load fail, whereas a
  // single asset that does not parse is left out.
  fs::remove(target() / "graph.json");
  EXPECT_EQ(outcome(load()),
            "compile error: failed to read assets directory: No such file or directory (os error "
            "2)");
}

}  // namespace
}  // namespace vesk::runtime::serve
