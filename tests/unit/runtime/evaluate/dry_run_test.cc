/*
 * Checks the listing that dry_run_asset makes of an asset's conditions, both as a value and as
 * JSON text. The call gets just a name and the entries, without a runtime, connection or clock,
 * and the conditions come back as they were declared. Writing the JSON is a separate step that can
 * fail, so compact turns its error into text that the tests compare in the same way.
 */
#include "runtime/evaluate/dry_run.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/on_drift_entry.h"

namespace vesk::runtime::evaluate {
namespace {

using duration::Duration;
using test_support::on_drift_entry;

Duration dur(const char* text) { return Duration::parse(text).value(); }

std::string compact(const DryRunResult& result) {
  auto text = write_compact(result);
  return text ? *text : text.error().to_string();
}

TEST(DryRunAsset, ListsEveryConditionOfEveryEntryInOrder) {
  const kind::DesiredCondition bare_sql{kind::SqlCondition{.name = "counts", .query = "select 1"}};
  // Sets the optional fields too, so that the text shows how each is written; bare_sql leaves its
  // own unset for contrast.
  const kind::DesiredCondition freshness{
      kind::FreshnessCondition{.name = "recent",
                               .max_age = dur("1h 30m"),
                               .interval = dur("10m"),
                               .check_at = cron::CronSchedule::parse("0 * * * *").value(),
                               .column = "updated_at",
                               .evaluate_cache_ttl = dur("5m"),
                               .timeout = dur("90s")}};
  // The template in env must come out as written, since a dry run does not look up HOME.
  const kind::DesiredCondition check{kind::CommandCondition{.name = "check",
                                                            .run = {"dbt", "test"},
                                                            .interval = dur("1d"),
                                                            .env = {{"TARGET", "${HOME}/x"}},
                                                            .timeout = dur("2m"),
                                                            .identity = "runner"}};
  // The empty entry in the middle must leave no trace between "recent" and "check".
  const std::vector<compile::ResolvedOnDriftEntry> on_drift = {
      on_drift_entry({bare_sql, freshness}), on_drift_entry({}), on_drift_entry({check})};

  const DryRunResult result = dry_run_asset("orders", on_drift);
  EXPECT_EQ(
      result,
      (DryRunResult{"orders", {{"counts", bare_sql}, {"recent", freshness}, {"check", check}}}));
  // "name" stands twice in each condition, once from the listing and once from the condition's own
  // fields. An unset interval or evaluateCacheTtl is written as null, but the unset timeout of
  // "counts" is left out.
  EXPECT_EQ(compact(result),
            R"({"assetName":"orders","conditions":[)"
            R"({"name":"counts","type":"SQL","name":"counts","query":"select 1",)"
            R"("interval":null,"evaluateCacheTtl":null},)"
            R"({"name":"recent","type":"Freshness","name":"recent","maxAge":"1h 30m",)"
            R"("interval":"10m","checkAt":"0 * * * *","column":"updated_at",)"
            R"("evaluateCacheTtl":"5m","timeout":"90s"},)"
            R"({"name":"check","type":"Command","name":"check","run":["dbt","test"],)"
            R"("interval":"1d","env":{"TARGET":"${HOME}/x"},"evaluateCacheTtl":null,)"
            R"("timeout":"2m","identity":"runner"}]})");
}

TEST(DryRunAsset, ReadBackEachKeyStandsOnce) {
  const std::vector<compile::ResolvedOnDriftEntry> on_drift = {on_drift_entry(
      {kind::DesiredCondition{kind::SqlCondition{.name = "c", .query = "select 1"}}})};
  // The parser keeps one value per key, and both values of "name" are equal, so readers that keep
  // the first or the last agree. Its objects are sorted by key, hence the different order in the
  // dump.
  const nlohmann::json read = nlohmann::json::parse(compact(dry_run_asset("a", on_drift)));
  EXPECT_EQ(read.dump(),
            R"({"assetName":"a","conditions":[{"evaluateCacheTtl":null,"interval":null,)"
            R"("name":"c","query":"select 1","type":"SQL"}]})");
}

TEST(DryRunAsset, NoEntriesListNothing) {
  // The list is written as an empty array, not left out or null.
  EXPECT_EQ(compact(dry_run_asset("orders", {})), R"({"assetName":"orders","conditions":[]})");
}

TEST(DryRunAsset, TextThatIsNotUtf8IsRefused) {
  // The byte 0xff occurs nowhere in valid UTF-8. The listing itself is still made; it is
  // write_compact that refuses the text.
  const std::vector<compile::ResolvedOnDriftEntry> on_drift = {on_drift_entry(
      {kind::DesiredCondition{kind::SqlCondition{.name = "c", .query = "select '\xff'"}}})};
  EXPECT_EQ(compact(dry_run_asset("orders", on_drift)), "text is not valid UTF-8");
}

}  // namespace
}  // namespace vesk::runtime::evaluate
