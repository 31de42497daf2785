/*
 * Runs detect_multi_asset_step over a table of argument lists and compares the reason it returns,
 * with an empty string standing for no finding.
 */
#include "runtime/compile/dbt/multi_asset_step.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::runtime::compile::dbt {
namespace {

TEST(DetectMultiAssetStep, NamesDbtBuildBeforeTagSelectors) {
  // Both words have to appear as whole arguments, in either order: {"build", "dbt"} matches,
  // {"dbt-core", "build"} does not. The pair also outranks a tag selector that stands earlier in
  // the list.
  constexpr const char* build =
      "uses `dbt build` which updates multiple models in a single execution";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string reason;  // "" when nothing is found
  };
  const Row rows[] = {
      {"dbt_build", {"dbt", "build", "--select", "x"}, build},
      {"build_before_dbt", {"build", "dbt"}, build},
      {"build_wins_over_tag", {"dbt", "run", "--select", "tag:x", "build"}, build},
      {"tag_selector",
       {"dbt", "run", "--select", "tag:daily"},
       "uses tag-based selector 'tag:daily' which may update multiple models in a single "
       "execution"},
      {"first_tag_only",
       {"x", "tag:a", "tag:b"},
       "uses tag-based selector 'tag:a' which may update multiple models in a single execution"},
      {"single_model", {"dbt", "run", "--select", "orders"}, ""},
      {"build_without_dbt", {"make", "build"}, ""},
      {"words_must_match_exactly", {"dbt-core", "build"}, ""},
      {"empty", {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // value_or turns the no-finding case into "", so one comparison serves both kinds of row.
    EXPECT_EQ(detect_multi_asset_step(row.args).value_or(""), row.reason);
  }
}

}  // namespace
}  // namespace vesk::runtime::compile::dbt
