#include "runtime/dbt/cloud/job_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/task/runtime.h"
#include "support/net/dbt_cloud_stand_in.h"

namespace vesk::runtime::dbt::cloud {
namespace {

using test_support::net::DbtCloudStandIn;
using test_support::net::header_of;
using Names = std::vector<std::string>;

TEST(ExtractModelNamesFromCommand, ReadsOnlyThePieceAfterASelectFlag) {
  struct Row {
    const char* name;
    const char* command;
    Names names;
  };
  // The piece after a flag is taken whatever it looks like, so in "--select --select a" the second
  // flag is the argument and "a" is never read. Graph markers are stripped, so "2+customers+"
  // gives "customers", while a lone "+" leaves no name.
  const Row rows[] = {
      {"long_flag", "dbt run --select orders", {"orders"}},
      {"short_flag", "dbt build -s orders", {"orders"}},
      {"graph_markers_dropped", "dbt test --select 2+customers+", {"customers"}},
      {"only_the_next_piece", "dbt run --select a b", {"a"}},
      {"each_flag", "dbt run -s a --exclude c --select b", {"a", "b"}},
      {"comma_kept_whole", "dbt run --select a,b", {"a,b"}},
      {"method_selects_nothing", "dbt run --select tag:nightly", {}},
      {"unparsable_selects_nothing", "dbt run --select +", {}},
      {"flag_at_the_end", "dbt run --select", {}},
      {"flag_after_flag_is_the_argument", "dbt run --select --select a", {"--select"}},
      {"equals_form_not_read", "dbt run --select=a", {}},
      {"other_flags_not_read", "dbt run -m a --models b", {}},
      {"any_command", "echo --select a", {"a"}},
      {"runs_of_white_space", "  dbt\trun \n --select\t\torders  ", {"orders"}},
      {"unicode_white_space", "dbt run\u00a0--select\u3000orders\u2028", {"orders"}},
      {"empty", "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(extract_model_names_from_command(row.command), row.names);
  }
}

TEST(BuildModelJobMapping, CollectsEveryJobThatSelectsAModel) {
  const std::vector<JobData> jobs = {
      {1, {"dbt run --select orders"}},
      {2, {"dbt build -s orders", "dbt test --select +customers"}},
      {3, {}},
      {4, {"dbt run --select tag:nightly", "dbt seed"}},
      {2, {"dbt run -s payments"}},  // a job listed twice adds its id once
  };
  // Job 3 has no steps and job 4 names no model, so neither id appears.
  const JobModelMapping expected = {
      {"orders", {1, 2}},
      {"customers", {2}},
      {"payments", {2}},
  };
  EXPECT_EQ(build_model_job_mapping(jobs), expected);
  EXPECT_EQ(build_model_job_mapping({}), JobModelMapping{});
}

TEST(FetchJobModelMapping, MapsTheJobsOfTheAccount) {
  DbtCloudStandIn stand_in;
  auto built = platform::task::Runtime::build({.worker_threads = 1});
  ASSERT_TRUE(built);
  const std::string path =
      stand_in
          .credentials(std::string("account-id: 12345\ntoken-value: t0k\naccount-host: ") +
                       DbtCloudStandIn::host + "\n")
          .string();

  // Job 8 selects "orders+", which reduces to the same key as job 7's "orders", so both ids land
  // in one entry.
  stand_in.answer({{"/api/v2/accounts/12345/jobs/",
                    {200, R"({"data": [{"id": 7, "execute_steps": ["dbt run -s orders"]},
                                       {"id": 8, "execute_steps": ["dbt run -s orders+"]}]})"}}});
  const auto mapping = fetch_job_model_mapping(**built, path);
  ASSERT_TRUE(mapping) << mapping.error().to_string();
  EXPECT_EQ(*mapping, (JobModelMapping{{"orders", {7, 8}}}));
  const auto requests = stand_in.take_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/api/v2/accounts/12345/jobs/");
  EXPECT_EQ(header_of(requests[0], "Authorization"), "Token t0k");

  // The same path now answers 403, and the error carries the status but not the body.
  stand_in.answer({{"/api/v2/accounts/12345/jobs/", {403, "no"}}});
  const auto refused = fetch_job_model_mapping(**built, path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "API request failed: http status: 403");
}

}  // namespace
}  // namespace vesk::runtime::dbt::cloud
