#include "runtime/sync/preflight_check_dbt_cloud.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "runtime/warehouse/resolved_connection.h"
#include "support/net/dbt_cloud_stand_in.h"
#include "support/net/scratch.h"

namespace vesk::runtime::sync {
namespace {

using namespace std::chrono_literals;
using runtime::dbt::cloud::JobIdSet;
using runtime::dbt::cloud::RequestLimits;
using test_support::net::DbtCloudStandIn;
using test_support::net::header_of;
using test_support::net::ScopedEnv;
using ::testing::MatchesRegex;
using warehouse::ResolvedConnection;

constexpr const char* runs_path = "/api/v2/accounts/12345/runs/?status=3";

compile::CompiledAsset compiled(std::optional<JobIdSet> job_ids,
                                std::optional<ResolvedConnection> connection) {
  compile::CompiledAsset asset;
  asset.metadata.name = "shop.orders";
  // An absent set and an empty one are different inputs, and both have a row in the table.
  asset.spec.dbt_cloud_job_ids = std::move(job_ids);
  asset.connection = std::move(connection);
  return asset;
}

ResolvedConnection dbt(std::optional<std::string> credentials) {
  return ResolvedConnection{
      ResolvedConnection::Dbt{.name = "warehouse",
                              .profile = "shop",
                              .dbt_cloud_credentials_file = std::move(credentials)}};
}

TEST(PreflightCheckDbtCloud, RefusesWhileAJobOfTheAssetRunsUnlessForced) {
  DbtCloudStandIn stand_in;
  auto built = platform::task::Runtime::build({.worker_threads = 1});
  ASSERT_TRUE(built);
  // The credentials file in the home directory, named as dbt names it by default.
  ScopedEnv env;
  env.set("HOME", stand_in.dir().path().string());
  stand_in.credentials(std::string("account-id: 12345\ntoken-value: secret\naccount-host: ") +
                           DbtCloudStandIn::host + "\n",
                       ".dbt/dbt_cloud.yml");
  const std::string file = "~/.dbt/dbt_cloud.yml";
  const ResolvedConnection bigquery{
      warehouse::bigquery::CompiledBigQuery{.name = "bq", .project = "p", .dataset = "d"}};

  struct Row {
    const char* name;
    compile::CompiledAsset asset;
    bool force;
    DbtCloudStandIn::Answer answer;
    std::string error;  // a regular expression; "" when the sync may go ahead
    std::size_t requests;
  };
  // Jobs 7 and 9 are running. An asset with the ids 9 and 4 shares just job 9 with them, so the
  // refusal names job-9 alone; an asset with job 4 may go ahead.
  const DbtCloudStandIn::Answer running = {
      200, R"({"data": [{"id": 70, "job_id": 7, "status": 3, "status_humanized": "Running"},
                         {"id": 90, "job_id": 9, "status": 3, "status_humanized": "Running"}]})"};
  // Force passes without a request, even for an asset that has no connection. Missing credentials
  // count against an asset only when it has job ids: without any, or with an empty set, it passes
  // unasked. Dots and brackets in the errors are escaped because the texts are matched as regular
  // expressions.
  const Row rows[] = {
      {"running_job", compiled(JobIdSet{9, 4}, dbt(file)), false, running,
       "dbt Cloud error: dbt Cloud has running jobs that include asset 'shop\\.orders':\n"
       "  job-9 \\(Running\\)\nUse --force to override\\.",
       1},
      {"running_job_forced", compiled(JobIdSet{9}, dbt(file)), true, running, "", 0},
      {"other_jobs_running", compiled(JobIdSet{4}, dbt(file)), false, running, "", 1},
      {"no_job_ids", compiled(std::nullopt, dbt(file)), false, running, "", 0},
      {"empty_job_ids", compiled(JobIdSet{}, dbt(file)), false, running, "", 0},
      {"job_ids_on_a_bigquery_connection", compiled(JobIdSet{9}, bigquery), false, running,
       "dbt Cloud error: asset 'shop\\.orders' has dbt_cloud_job_ids but no dbt Cloud "
       "credentials in connection",
       0},
      {"job_ids_on_a_dbt_connection_without_credentials", compiled(JobIdSet{9}, dbt(std::nullopt)),
       false, running,
       "dbt Cloud error: asset 'shop\\.orders' has dbt_cloud_job_ids but no dbt Cloud "
       "credentials in connection",
       0},
      {"job_ids_without_connection", compiled(JobIdSet{9}, std::nullopt), false, running,
       "dbt Cloud error: asset 'shop\\.orders' has dbt_cloud_job_ids but no dbt Cloud "
       "credentials in connection",
       0},
      {"job_ids_without_connection_forced", compiled(JobIdSet{9}, std::nullopt), true, running, "",
       0},
      {"unreadable_credentials", compiled(JobIdSet{9}, dbt("~/.dbt/absent.yml")), false, running,
       "dbt Cloud error: failed to read credentials file: " + stand_in.dir().path().string() +
           "/\\.dbt/absent\\.yml: No such file or directory \\(os error 2\\)",
       0},
      {"unauthorised",
       compiled(JobIdSet{9}, dbt(file)),
       false,
       {401, "{}"},
       "dbt Cloud error: API request failed: http status: 401",
       1},
      // The limit leaves the request ample time to arrive, and the answer never comes in time.
      {"past_the_time_limit",
       compiled(JobIdSet{9}, dbt(file)),
       false,
       {200, "{}", 60000},
       "dbt Cloud error: API request failed: Operation timed out after [0-9]+ milliseconds with 0 "
       "bytes received",
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    stand_in.answer({{runs_path, row.answer}});
    // The request may take 2 seconds in all, while the slow row's answer is held back for 60000
    // milliseconds, so that row ends by the limit.
    const auto checked = preflight_check_dbt_cloud(
        **built, row.asset, row.force, RequestLimits{.connect_timeout = 10s, .timeout = 2s});
    if (row.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().to_string();
    } else {
      // Ends the test on an unexpected success, because error() may not be called on an expected
      // that holds a value.
      ASSERT_FALSE(checked);
      EXPECT_THAT(checked.error().to_string(), MatchesRegex(row.error));
    }
    const auto requests = stand_in.take_requests();
    // The count is per row: taking the requests must also clear them, or the forced row after the
    // first would see 1 instead of 0. Asserted so that the header check below reads a request that
    // belongs to this row.
    ASSERT_EQ(requests.size(), row.requests);
    if (!requests.empty()) {
      EXPECT_EQ(header_of(requests[0], "Authorization"), "Token secret");
    }
  }
}

}  // namespace
}  // namespace vesk::runtime::sync
