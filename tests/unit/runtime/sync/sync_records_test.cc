// The JSON forms of the sync records and the stages a spec yields.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/sync/dry_run_sync.h"
#include "runtime/sync/resolve_stages.h"
#include "runtime/sync/resolve_sync_spec.h"
#include "runtime/sync/sync_execution_result.h"
#include "runtime/sync/sync_type.h"

namespace vesk::runtime::sync {
namespace {

using kind::SyncSpec;
using kind::SyncStep;

// Takes the arguments by value and moves them into the step; its other members keep their
// defaults.
SyncStep step(std::vector<std::string> args) { return SyncStep{.args = std::move(args)}; }

SyncSpec full_spec() {
  return SyncSpec{
      .pre = step({"echo", "pre"}), .run = step({"dbt", "run"}), .post = step({"echo", "post"})};
}

// Joins without brackets, so a selection of no stages reads as "", which the rows below rely on.
std::string texts(const std::vector<Stage>& stages) {
  std::string text;
  for (Stage stage : stages)
    text += std::string(text.empty() ? "" : ",") + std::string(stage.text());
  return text;
}

TEST(SelectStages, KeepsTheSpecsOrderAndIgnoresUndefinedStages) {
  struct Row {
    const char* name;
    SyncSpec spec;
    // No value selects whatever stages the spec defines, while an empty list selects none: on the
    // full spec they give "pre,run,post" and "".
    std::optional<std::vector<Stage>> filter;
    const char* stages;
  };
  const SyncSpec run_only{.run = step({"true"})};
  // The filter acts as a set over the spec's own stages: {post, pre} gives "pre,post", {run, run}
  // gives "run" once, and asking a run-only spec for pre gives nothing rather than an error.
  const Row rows[] = {
      {"all_no_filter", full_spec(), std::nullopt, "pre,run,post"},
      {"run_only_no_filter", run_only, std::nullopt, "run"},
      {"pre_only_spec", SyncSpec{.pre = step({"a"}), .run = step({"b"})}, std::nullopt, "pre,run"},
      {"filter_order_ignored", full_spec(), std::vector<Stage>{Stage::post, Stage::pre},
       "pre,post"},
      {"filter_repeats_ignored", full_spec(), std::vector<Stage>{Stage::run, Stage::run}, "run"},
      {"undefined_stage_ignored", run_only, std::vector<Stage>{Stage::pre}, ""},
      {"empty_filter", full_spec(), std::vector<Stage>{}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(texts(select_stages(row.spec, row.filter)), row.stages);
  }
  // Without a filter parameter, the result matches select_stages given no filter.
  EXPECT_EQ(texts(resolve_stages(run_only)), "run");
}

TEST(ResolveSyncSpec, CopiesTheFirstEntrysSpecOrFails) {
  // The two entries differ, so a result holding the second one's spec would fail the comparison.
  const std::vector<SyncSpec> on_drift = {full_spec(), SyncSpec{.run = step({"other"})}};
  auto spec = resolve_sync_spec("orders", &on_drift.front());
  ASSERT_TRUE(spec);
  EXPECT_EQ(*spec, full_spec());
  // A null pointer stands for an asset with no spec; the asset's name is passed along for the
  // error's text.
  auto none = resolve_sync_spec("orders", nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "sync spec not defined for asset 'orders'");
}

// The match is case-sensitive, and the refused text is quoted back as it was given.
TEST(SyncType, AcceptsOnlySync) {
  EXPECT_TRUE(parse_sync_type("sync"));
  auto other = parse_sync_type("Sync");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().to_string(), "invalid sync_type: Sync");
}

TEST(DryRunSync, ListsTheSelectedStagesWithTheirArguments) {
  // The filter names post before run, yet the output lists run first: a dry run follows the spec's
  // order too.
  const DryRunSyncResult result =
      dry_run_sync("orders", full_spec(), std::vector<Stage>{Stage::post, Stage::run});
  // A failed write becomes "?", which shows up as a mismatch instead of a read of an absent value.
  EXPECT_EQ(write_compact(result).value_or("?"),
            R"({"assetName":"orders","syncType":"sync","stages":[)"
            R"({"stage":"run","args":["dbt","run"]},{"stage":"post","args":["echo","post"]}]})");
  EXPECT_EQ(write_compact(dry_run_sync("a", full_spec(), std::vector<Stage>{})).value_or("?"),
            R"({"assetName":"a","syncType":"sync","stages":[]})");
  // Member order depends on the writer: the JSON value puts args before stage, whereas the compact
  // text above puts stage first.
  EXPECT_EQ(to_json_value(result.stages.front()).dump(), R"({"args":["dbt","run"],"stage":"run"})");
}

TEST(SyncExecutionResult, WritesEveryMemberInOrder) {
  const SyncExecutionResult result{
      .execution_id = "e1",
      .asset_name = "orders",
      .stages = {StageResult{.stage = Stage::pre,
                             .exit_code = -1,
                             .stdout_text = "",
                             .stderr_text = "killed\n",
                             .started_at = "2024-03-05T10:00:00+00:00",
                             .finished_at = "2024-03-05T10:00:01.500+00:00",
                             .args = {"sh", "-c", "x"}}},
      .success = false};
  // syncType appears although the record above never sets it. In the raw string, \n is a backslash
  // and an n, which is how JSON escapes the newline in stderr_text.
  EXPECT_EQ(
      write_compact(result).value_or("?"),
      R"({"executionId":"e1","assetName":"orders","syncType":"sync","stages":[)"
      R"({"stage":"pre","exitCode":-1,"stdout":"","stderr":"killed\n",)"
      R"("startedAt":"2024-03-05T10:00:00+00:00","finishedAt":"2024-03-05T10:00:01.500+00:00",)"
      R"("args":["sh","-c","x"]}],"success":false})");
}

}  // namespace
}  // namespace vesk::runtime::sync
