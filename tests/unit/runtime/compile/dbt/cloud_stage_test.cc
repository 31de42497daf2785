#include "runtime/compile/dbt/cloud_stage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "runtime/warehouse/resolved_connection.h"
#include "support/net/dbt_cloud_stand_in.h"
#include "support/net/scratch.h"

namespace vesk::runtime::compile::dbt {
namespace {

using namespace std::chrono_literals;
using runtime::dbt::cloud::JobIdSet;
using runtime::dbt::cloud::JobModelMapping;
using runtime::dbt::cloud::RequestLimits;
using test_support::net::DbtCloudStandIn;
using test_support::net::ScopedEnv;
using ::testing::MatchesRegex;
using warehouse::ResolvedConnection;

constexpr const char* jobs_path = "/api/v2/accounts/12345/jobs/";

// Passing nullopt gives a dbt connection that does not use dbt Cloud.
ResolvedConnection dbt_connection(const char* name, std::optional<std::string> credentials) {
  return ResolvedConnection{ResolvedConnection::Dbt{
      .name = name, .profile = "shop", .dbt_cloud_credentials_file = std::move(credentials)}};
}

// The name and the model name are separate arguments because the mapping goes by the model name,
// and several tests make the two differ.
ResolvedAsset asset(const char* name, const char* model_name,
                    std::optional<ResolvedConnection> connection) {
  ResolvedAsset resolved;
  resolved.metadata.name = name;
  resolved.model_name = model_name;
  resolved.connection = std::move(connection);
  return resolved;
}

// The job ids of each asset, in order; none written as "-".
std::vector<std::string> job_ids_of(const std::vector<ResolvedAsset>& assets) {
  std::vector<std::string> ids;
  for (const ResolvedAsset& a : assets) {
    // An absent set keeps the dash, since the loop below then runs over an empty set. A present
    // but empty set would leave nothing after the colon, so the two cases can be told apart.
    std::string text = a.dbt_cloud_job_ids ? "" : "-";
    for (const auto id : a.dbt_cloud_job_ids.value_or(JobIdSet{})) {
      text += (text.empty() ? "" : ",") + std::to_string(id);
    }
    ids.push_back(a.name() + ":" + text);
  }
  return ids;
}

TEST(FindDbtCloudSource, PicksTheFirstDbtConnectionWithACredentialsFile) {
  const std::vector<ResolvedAsset> assets = {
      asset("a", "a", std::nullopt),
      asset("b", "b",
            ResolvedConnection{warehouse::duckdb::CompiledDuckDb{.name = "d", .path = "x"}}),
      asset("c", "c", dbt_connection("plain", std::nullopt)),
      asset("d", "d", dbt_connection("first", "first.yml")),
      asset("e", "e", dbt_connection("second", "second.yml")),
  };
  const auto source = find_dbt_cloud_source(assets);
  ASSERT_TRUE(source);
  // The result points into the assets passed in, so the test compares addresses. The pointer is
  // good only as long as that vector is neither destroyed nor reallocated.
  EXPECT_EQ(source->asset, &assets[3]);
  EXPECT_EQ(source->credentials_file, "first.yml");
  // The first three assets cover the ways to be passed over: no connection, a connection that is
  // not dbt, and a dbt connection without a credentials file.
  EXPECT_FALSE(find_dbt_cloud_source(std::span(assets).first(3)));
}

TEST(ApplyCloudJobMapping, MapsByModelNameOntoAssetsOfThatCredentialsFile) {
  ScopedEnv env;
  // Fixes what "~" expands to, so that "~/.dbt/dbt_cloud.yml" and "/srv/home/.dbt/./dbt_cloud.yml"
  // name the same file once both are expanded and normalized.
  env.set("HOME", "/srv/home");
  // The "shop.orders" entry is a trap: it equals the name of an asset whose model name is
  // orders_v2. If names were looked up, that asset would get 9 instead of keeping its 5.
  const JobModelMapping mapping = {{"orders", {1, 2}}, {"customers", {2}}, {"shop.orders", {9}}};
  std::vector<ResolvedAsset> assets = {
      asset("orders", "orders", dbt_connection("cloud", "~/.dbt/dbt_cloud.yml")),
      // A generated asset: its name holds the Origin's, its model name is the dbt model's.
      asset("shop.customers", "customers", dbt_connection("cloud", "~/.dbt/dbt_cloud.yml")),
      // The same file written another way.
      asset("c2", "customers", dbt_connection("other", "/srv/home/.dbt/./dbt_cloud.yml")),
      // Only the model name is looked up.
      asset("shop.orders", "orders_v2", dbt_connection("cloud", "~/.dbt/dbt_cloud.yml")),
      // Same model names, but not built through that dbt Cloud account.
      asset("o2", "orders", dbt_connection("elsewhere", "/srv/other.yml")),
      asset("o3", "orders", dbt_connection("no_cloud", std::nullopt)),
      asset("o4", "orders",
            ResolvedConnection{warehouse::duckdb::CompiledDuckDb{.name = "d", .path = "x"}}),
      asset("o5", "orders", std::nullopt),
  };
  assets[3].dbt_cloud_job_ids = JobIdSet{5};  // kept: no entry for its model name

  apply_cloud_job_mapping(assets, mapping, "~/.dbt/dbt_cloud.yml");
  EXPECT_EQ(job_ids_of(assets),
            (std::vector<std::string>{"orders:1,2", "shop.customers:2", "c2:2", "shop.orders:5",
                                      "o2:-", "o3:-", "o4:-", "o5:-"}));
}

class MapDbtCloudJobsTest : public ::testing::Test {
 protected:
  std::string credentials() const {
    return stand_in_
        .credentials(std::string("account-id: 12345\ntoken-value: t\naccount-host: ") +
                     DbtCloudStandIn::host + "\n")
        .string();
  }

  DbtCloudStandIn stand_in_;
};

TEST_F(MapDbtCloudJobsTest, FetchesOnceWithTheFirstFileAndFillsTheJobIds) {
  stand_in_.answer(
      {{jobs_path, {200, R"({"data": [{"id": 4, "execute_steps": ["dbt run -s orders"]},
                                        {"id": 6, "execute_steps": ["dbt run -s items"]}]})"}}});
  const std::string file = credentials();
  std::vector<ResolvedAsset> assets = {
      asset("raw", "raw", std::nullopt),
      asset("orders", "orders", dbt_connection("cloud", file)),
      asset("items", "items", dbt_connection("cloud", file)),
      // Another file is never read: only the first asset's is used.
      asset("other", "orders", dbt_connection("second", "/nonexistent/dbt_cloud.yml")),
  };
  ASSERT_TRUE(map_dbt_cloud_jobs(assets));
  // The asset "other" has the model name orders, which job 4 builds, yet gets no id because its
  // connection names a different credentials file.
  EXPECT_EQ(job_ids_of(assets),
            (std::vector<std::string>{"raw:-", "orders:4", "items:6", "other:-"}));
  // Two assets share the file, but the jobs are fetched once for all of them.
  EXPECT_EQ(stand_in_.take_requests().size(), 1u);
}

TEST_F(MapDbtCloudJobsTest, WithoutACredentialsFileFetchesNothing) {
  std::vector<ResolvedAsset> assets = {
      asset("orders", "orders", dbt_connection("c", std::nullopt))};
  // Having no source is a success and not an error, so projects without dbt Cloud pass through
  // this stage unchanged.
  ASSERT_TRUE(map_dbt_cloud_jobs(assets));
  EXPECT_EQ(job_ids_of(assets), std::vector<std::string>{"orders:-"});
  EXPECT_EQ(stand_in_.take_requests().size(), 0u);
}

TEST_F(MapDbtCloudJobsTest, FailuresAreDbtCloudErrorsAndChangeNoAsset) {
  const std::string good = credentials();
  // The directory exists but this file is never written, so opening it fails with "No such file or
  // directory".
  const std::string missing = (stand_in_.dir().path() / "missing.yml").string();
  struct Row {
    const char* name;
    std::string file;
    DbtCloudStandIn::Answer answer;
    std::string error;  // a regular expression
  };
  // The errors are patterns that must match the whole text, which is why literal parentheses are
  // escaped. In the wrong_shape row, column 10 is where the inner brace opens: the outer brace is
  // at 1, "data" with its quotes takes 2 to 7, the colon is at 8 and the space at 9.
  const Row rows[] = {
      {"unreadable_credentials",
       missing,
       {},
       "dbt Cloud API error: failed to read credentials file: " + missing +
           ": No such file or directory \\(os error 2\\)"},
      {"error_status",
       good,
       {500, "down"},
       "dbt Cloud API error: API request failed: http status: 500"},
      {"wrong_shape",
       good,
       {200, R"({"data": {}})"},
       "dbt Cloud API error: unexpected API response: json: invalid type: map, expected a "
       "sequence at line 1 column 10"},
      // On a slow machine the limit may strike in the handshake, which libcurl words otherwise.
      {"past_the_time_limit",
       good,
       {200, R"({"data": []})", 60000},
       "dbt Cloud API error: API request failed: (Operation timed out after [0-9]+ milliseconds "
       "with 0 bytes received|SSL connection timeout)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    stand_in_.answer({{jobs_path, row.answer}});
    // Built anew for each row, so the dash checked at the end tells about this row's failure
    // alone.
    std::vector<ResolvedAsset> assets = {asset("orders", "orders", dbt_connection("c", row.file))};
    // The limit on the whole request is shorter than the one on connecting, so it is the 2 seconds
    // that end the slow row, even if the handshake is still under way.
    const auto mapped =
        map_dbt_cloud_jobs(assets, RequestLimits{.connect_timeout = 10s, .timeout = 2s});
    ASSERT_FALSE(mapped);
    EXPECT_THAT(mapped.error().to_string(), MatchesRegex(row.error));
    EXPECT_EQ(job_ids_of(assets), std::vector<std::string>{"orders:-"});
  }
}

}  // namespace
}  // namespace vesk::runtime::compile::dbt
