/*
 * A sync of an asset is refused while a dbt Cloud job listed for that asset is running, and these
 * rows fix both the refusal text and how many requests it takes to decide. All rows share one
 * runtime and one canned list of runs, so only the target's job ids and credentials path change
 * the result.
 */
#include "runtime/dbt/cloud/preflight.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/task/runtime.h"
#include "support/net/dbt_cloud_stand_in.h"

namespace vesk::runtime::dbt::cloud {
namespace {

using test_support::net::DbtCloudStandIn;

constexpr const char* runs_path = "/api/v2/accounts/12345/runs/?status=3";

TEST(PreflightCheck, RefusesWhileAWatchedJobRuns) {
  DbtCloudStandIn stand_in;
  auto built = platform::task::Runtime::build({.worker_threads = 2});
  ASSERT_TRUE(built);
  platform::task::Runtime& runtime = **built;
  // The runs come in job order 9, 7, 8, neither ascending nor descending, so a message that sorted
  // its jobs would differ from one that keeps the response order.
  stand_in.answer({{runs_path, {200, R"({"data": [
                        {"id": 1, "job_id": 9, "status": 3, "status_humanized": "Running"},
                        {"id": 2, "job_id": 7, "status": 3, "status_humanized": "Running"},
                        {"id": 3, "job_id": 8, "status": 3, "status_humanized": "Running"}]})"}}});
  const std::string good =
      stand_in
          .credentials(std::string("account-id: 12345\ntoken-value: t\naccount-host: ") +
                       DbtCloudStandIn::host + "\n")
          .string();
  // This path is never created, so a row using it succeeds only if the file is not opened.
  const std::string absent = (stand_in.dir().path() / "absent.yml").string();

  struct Row {
    const char* name;
    std::optional<JobIdSet> job_ids;
    std::optional<std::string> credentials_file;
    std::string error;  // "" when the sync may go ahead
    std::size_t requests;
  };
  // The rows fix the order of the checks. Absent ids pass at once; present ids need a credentials
  // path, even when the set is empty; an empty set then passes before the file is read; only after
  // that is the server asked.
  const Row rows[] = {
      {"no_job_ids", std::nullopt, std::nullopt, "", 0},
      {"job_ids_without_credentials", JobIdSet{9}, std::nullopt,
       "asset 'orders' has dbt_cloud_job_ids but no dbt Cloud credentials in connection", 0},
      {"empty_set_without_credentials", JobIdSet{}, std::nullopt,
       "asset 'orders' has dbt_cloud_job_ids but no dbt Cloud credentials in connection", 0},
      {"empty_set_asks_nothing", JobIdSet{}, absent, "", 0},
      {"none_running", JobIdSet{5, 6}, good, "", 1},
      {"one_running", JobIdSet{8}, good,
       "dbt Cloud has running jobs that include asset 'orders':\n  job-8 (Running)\n"
       "Use --force to override.",
       1},
      {"two_running_in_response_order", JobIdSet{7, 9}, good,
       "dbt Cloud has running jobs that include asset 'orders':\n  job-9 (Running)\n"
       "  job-7 (Running)\nUse --force to override.",
       1},
      {"unreadable_credentials", JobIdSet{9}, absent,
       "failed to read credentials file: " + absent + ": No such file or directory (os error 2)",
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto checked =
        preflight_check(runtime, PreflightTarget{"orders", row.job_ids, row.credentials_file});
    EXPECT_EQ(checked ? "" : checked.error().to_string(), row.error);
    // Taking the requests inside the loop empties the log, so the count belongs to this row alone.
    EXPECT_EQ(stand_in.take_requests().size(), row.requests);
  }
}

}  // namespace
}  // namespace vesk::runtime::dbt::cloud
