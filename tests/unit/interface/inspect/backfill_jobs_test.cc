/*
 * Covers the late filling-in of warehouse jobs on stored sync inspections. resolve_jobs_connection
 * finds the connection for an asset in a compiled target, fetch_and_save_jobs sends the job query
 * over it and updates both the record and its file, and jobs_from_rows turns the answer into
 * SyncJob values. Fetching is tested with a scripted FakeConnection and a real store in a
 * temporary directory. Finding nothing, or failing to, leaves things as they were instead of
 * raising an error.
 */
#include "interface/inspect/backfill_jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "runtime/warehouse/bigquery/table_inspection.h"
#include "support/compiled_asset_text.h"
#include "support/dir_entries.h"
#include "support/fake_connection.h"
#include "support/temp_dir.h"

namespace vesk::interface::inspect {
namespace {

namespace fs = std::filesystem;
using runtime::inspect::InspectionStore;
using runtime::inspect::SyncInspection;
using runtime::inspect::SyncJob;
using runtime::warehouse::bigquery::BigQueryTableInspection;
using test_support::dir_entries;
using test_support::FakeConnection;
using test_support::TempDir;

// Rows that are not objects are dropped, so four rows give three jobs. A job_id that is missing or
// not text becomes "", and a statement_type that is not text becomes nullopt. Neither member goes
// into the details even when its value is unusable: the 7 and the 3 are gone, while the null under
// "b" is kept.
TEST(JobsFromRows, EveryObjectRowIsAJob) {
  const std::vector<nlohmann::json> rows = {
      {{"job_id", "j1"}, {"statement_type", "INSERT"}, {"total_bytes", 42}},
      "not a row",
      {{"statement_type", nullptr}},
      {{"job_id", 7}, {"statement_type", 3}, {"b", nullptr}, {"a", {1, 2}}},
  };
  const std::vector<SyncJob> expected = {
      {"j1", "INSERT", {{"total_bytes", 42}}},
      {"", std::nullopt, {}},
      {"", std::nullopt, {{"a", {1, 2}}, {"b", nullptr}}},
  };
  EXPECT_EQ(jobs_from_rows(rows), expected);
}

// A store with records of "orders" whose files the test can look at.
class Records {
 public:
  // The store gets a path below dir_, so dir_ has to be initialised first. Members are initialised
  // in the order of their declaration, which is why dir_ must stay above store_.
  Records() : store_(dir_.path() / "inspections") {}

  const InspectionStore& store() const { return store_; }
  fs::path asset_dir() const { return dir_.path() / "inspections" / "orders"; }

  // Returns the same record that was stored, so a test can change its copy and compare it with
  // what the file still says.
  SyncInspection write(const std::string& execution_id, const std::string& finished_at) const {
    SyncInspection record;
    record.execution_id = execution_id;
    record.asset_name = "orders";
    record.finished_at = finished_at;
    record.comparisons.push_back({"table row count", "orders", 1, 2});
    EXPECT_TRUE(store_.write(record));
    return record;
  }

 private:
  TempDir dir_;
  InspectionStore store_;
};

// Connection info over a scripted connection with the queries of BigQuery project "proj";
// `fake` stays owned by the info.
JobsConnInfo info_over(FakeConnection*& fake, std::optional<std::string> location = std::nullopt) {
  auto connection = std::make_unique<FakeConnection>();
  // The raw pointer is taken before ownership moves into the info. Moving a unique_ptr does not
  // move the object, so `fake` stays valid for as long as the info lives, and no longer.
  fake = connection.get();
  return JobsConnInfo{
      std::make_unique<BigQueryTableInspection>("proj", "shop", std::move(location)),
      std::move(connection)};
}

TEST(FetchAndSaveJobs, FoundJobsAreStoredAndTheFileRewrittenInPlace) {
  Records records;
  SyncInspection record = records.write("e-1", "2025-01-02T03:04:05Z");
  // Listed before the fetch. The same list afterwards means that the file was replaced under its
  // own name and no second record or leftover appeared.
  const std::vector<std::string> files = dir_entries(records.asset_dir());
  FakeConnection* fake = nullptr;
  const JobsConnInfo info = info_over(fake, "EU");
  // The answer has to be scripted before the fetch, which sends its query at once.
  fake->answer_rows(std::vector<nlohmann::json>{{{"job_id", "j1"}, {"statement_type", "MERGE"}}});

  fetch_and_save_jobs(records.store(), record, info);
  const std::vector<SyncJob> jobs = {{"j1", "MERGE", {}}};
  EXPECT_EQ(record.jobs, jobs);
  ASSERT_EQ(fake->calls().size(), 1u);
  // The location "EU" selects the `region-EU` view, and the execution id of the record is the
  // label value searched for.
  EXPECT_EQ(fake->calls()[0].arguments,
            std::vector<std::string>{
                "SELECT job_id, statement_type FROM `proj`.`region-EU`.INFORMATION_SCHEMA."
                "JOBS_BY_PROJECT, UNNEST(labels) AS l WHERE l.key = 'vesk_execution_id' AND "
                "l.value = 'e-1'"});
  EXPECT_EQ(dir_entries(records.asset_dir()), files);
  auto listed = records.store().list("orders", 5);
  ASSERT_TRUE(listed);
  // Reading back through the store shows that the jobs reached the file and the other fields
  // survived the rewrite.
  EXPECT_EQ(*listed, std::vector<SyncInspection>{record});
}

// An answer that contains rows but no objects counts as no jobs, just like an empty one. A failed
// query is not reported through the record either.
TEST(FetchAndSaveJobs, NoJobOrAFailedQueryLeavesRecordAndFile) {
  struct Row {
    const char* name;
    std::expected<std::vector<nlohmann::json>, runtime::warehouse::ConnectionError> answer;
  };
  const Row rows[] = {
      {"no_rows", std::vector<nlohmann::json>{}},
      {"no_object_rows", std::vector<nlohmann::json>{"j1", nullptr}},
      {"query_fails", FakeConnection::query_failed("Access Denied")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Records records;
    SyncInspection record = records.write("e-1", "2025-01-02T03:04:05Z");
    const SyncInspection before = record;
    // at() throws if the record was not written, where [] on an empty list would be undefined.
    const auto path = records.asset_dir() / dir_entries(records.asset_dir()).at(0);
    const auto written_at = fs::last_write_time(path);
    FakeConnection* fake = nullptr;
    const JobsConnInfo info = info_over(fake);
    fake->answer_rows(row.answer);

    fetch_and_save_jobs(records.store(), record, info);
    EXPECT_EQ(record, before);
    // The name and number of files would be the same after a needless rewrite, so the modification
    // time is compared too.
    EXPECT_EQ(fs::last_write_time(path), written_at);
    EXPECT_EQ(dir_entries(records.asset_dir()).size(), 1u);
  }
}

// The jobs are put into the record whether or not the store accepts it. The caller can still show
// them, while the file keeps its earlier content.
TEST(FetchAndSaveJobs, RecordKeepsItsJobsWhenItsFileCannotBeWritten) {
  Records records;
  SyncInspection record = records.write("e-1", "2025-01-02T03:04:05Z");
  // Read back as written, but no file name can be made of it.
  record.finished_at = "yesterday";
  FakeConnection* fake = nullptr;
  const JobsConnInfo info = info_over(fake);
  fake->answer_rows(std::vector<nlohmann::json>{{{"job_id", "j1"}}});

  fetch_and_save_jobs(records.store(), record, info);
  EXPECT_EQ(record.jobs, (std::vector<SyncJob>{{"j1", std::nullopt, {}}}));
  auto listed = records.store().list("orders", 5);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  // The stored record is still the one written at the start, without jobs.
  EXPECT_TRUE(listed->front().jobs.empty());
}

// Whatever stands in the way gives an empty result rather than an error: another kind of
// warehouse, no connection at all, a connection that cannot be opened, a file that does not parse,
// an unknown asset or an empty target.
TEST(ResolveJobsConnection, OnlyTheSelectedAssetsBigQueryConnectionIsOpened) {
  const std::string bigquery =
      "{type: bigquery, name: warehouse, project: proj, dataset: shop, executionProject: null, "
      "method: null, keyfile: null, timeout: null, location: EU}";
  struct Row {
    const char* name;
    const char* asset;  // the asset asked for
    const char* text;   // the compiled file of "orders"; nullptr: no target at all
    std::optional<std::string> location;
    bool found;
  };
  const std::string bigquery_text = test_support::compiled_asset_text("orders", "[]", bigquery);
  const std::string no_location = test_support::compiled_asset_text(
      "orders", "[]",
      "{type: bigquery, name: w, project: proj, dataset: shop, executionProject: null, "
      "method: null, keyfile: null, timeout: null, location: null}");
  const std::string duckdb =
      test_support::compiled_asset_text("orders", "[]", "{type: duckdb, name: w, path: x.db}");
  const std::string none = test_support::compiled_asset_text("orders");
  // The type is bigquery and the fields are complete, so the unknown method is the one thing that
  // keeps this connection from being opened.
  const std::string unknown_method = test_support::compiled_asset_text(
      "orders", "[]",
      "{type: bigquery, name: w, project: proj, dataset: shop, executionProject: null, "
      "method: carrier-pigeon, keyfile: null, timeout: null, location: EU}");
  const Row rows[] = {
      {"bigquery", "orders", bigquery_text.c_str(), "EU", true},
      {"bigquery_without_location", "orders", no_location.c_str(), std::nullopt, true},
      {"duckdb", "orders", duckdb.c_str(), std::nullopt, false},
      {"no_connection", "orders", none.c_str(), std::nullopt, false},
      {"cannot_open", "orders", unknown_method.c_str(), std::nullopt, false},
      {"unparsable", "orders", "spec: [", std::nullopt, false},
      {"other_asset", "customers", bigquery_text.c_str(), std::nullopt, false},
      {"no_target", "orders", nullptr, std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir target;
    // For no_target the directory stays empty, without even a graph.json.
    if (row.text != nullptr) {
      // The graph lists "orders" alone, so the request for "customers" finds no asset although a
      // usable connection is there.
      target.write("graph.json", R"({"nodes":[{"name":"orders","kind":"Asset","labels":{}}],)"
                                 R"("edges":[]})");
      target.write("assets/orders.yaml", row.text);
    }
    auto info = resolve_jobs_connection(target.path(), row.asset, std::chrono::seconds(60));
    // Has to be an ASSERT: if a row expected to fail did resolve, the checks further down would
    // compare it with values it was never meant to have.
    ASSERT_EQ(info.has_value(), row.found);
    if (!info) continue;
    // The compiled project, dataset and location.
    ASSERT_NE(info->queries, nullptr);
    // The settings are compared through the SQL made from them. The job query names the project
    // and the region but no dataset, so the row count query is compared as well.
    const BigQueryTableInspection expected{"proj", "shop", row.location};
    EXPECT_EQ(info->queries->jobs_sql("e-1"), expected.jobs_sql("e-1"));
    EXPECT_EQ(info->queries->row_count_sql("orders"), expected.row_count_sql("orders"));
    EXPECT_NE(info->connection, nullptr);
  }
}

}  // namespace
}  // namespace vesk::interface::inspect
