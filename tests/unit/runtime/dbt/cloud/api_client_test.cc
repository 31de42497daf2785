#include "runtime/dbt/cloud/api_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/net/dbt_cloud_stand_in.h"
#include "support/net/scratch.h"
#include "support/net/stand_in.h"

namespace vesk::runtime::dbt::cloud {
namespace {

using namespace std::chrono_literals;
using test_support::net::DbtCloudStandIn;
using test_support::net::header_of;
using test_support::net::ScopedEnv;
using ::testing::MatchesRegex;

// The account number is the one credentials() writes to the file; the two must change together.
constexpr const char* jobs_path = "/api/v2/accounts/12345/jobs/";
// The largest response body the client accepts. The message expected below spells it out as
// 10485760 bytes.
constexpr std::size_t ten_mib = 10 * 1024 * 1024;

// Success becomes an empty text, so comparing with "" asserts that the call succeeded.
std::string error_of(const std::expected<JobsResponse, DbtCloudError>& result) {
  return result ? "" : result.error().to_string();
}

// A JSON job listing of exactly `size` bytes.
std::string padded_listing(std::size_t size) {
  // The fixed parts take 21 and 2 bytes, and x fills the rest. The size must be at least 23, since
  // the unsigned subtraction would wrap round below that.
  const std::string head = R"({"data": [], "pad": ")";
  const std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

class DbtCloudApiTest : public ::testing::Test {
 protected:
  // The token goes into a double-quoted YAML text, so an escape such as \n in the argument becomes
  // a real line break once the file is parsed. ReportsRequestsThatFail relies on that.
  std::string credentials(const std::string& token = "tok-abc") const {
    return stand_in_
        .credentials("account-id: 12345\ntoken-value: \"" + token +
                     "\"\naccount-host: " + DbtCloudStandIn::host + "\n")
        .string();
  }

  DbtCloudStandIn stand_in_;
};

TEST_F(DbtCloudApiTest, ListsJobsWithTheTokenOfTheCredentialsFile) {
  stand_in_.answer({{jobs_path,
                     {200,
                      R"({"data": [{"id": 1, "execute_steps": ["dbt run --select orders"],
                                    "name": "nightly"},
                                   {"id": -2}],
                          "extra": {"count": 2}})"}}});
  // The answer holds unknown fields, which are ignored, and its `extra` has no pagination, so the
  // listing ends after this one page.
  const auto jobs = fetch_jobs(credentials());
  ASSERT_TRUE(jobs) << jobs.error().to_string();
  ASSERT_EQ(jobs->data.size(), 2u);
  EXPECT_EQ(jobs->data[0].id, 1);
  EXPECT_EQ(jobs->data[0].execute_steps, std::vector<std::string>{"dbt run --select orders"});
  EXPECT_EQ(jobs->data[1].id, -2);
  // A job without `execute_steps` gets an empty list. A null there is an error instead, as the
  // null_steps row shows.
  EXPECT_TRUE(jobs->data[1].execute_steps.empty());

  // One request, on port 443 of the account's host.
  EXPECT_EQ(stand_in_.take_proxy_log(), std::string("CONNECT ") + DbtCloudStandIn::host + ":443\n");
  const auto requests = stand_in_.take_requests();
  // Guards the index below: without a request there would be no element 0.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], jobs_path);
  EXPECT_EQ(header_of(requests[0], "Authorization"), "Token tok-abc");
  EXPECT_EQ(header_of(requests[0], "Content-Type"), "application/json");
}

// The status is looked at before the body, so a 401 with well-formed JSON is still reported by its
// status alone. Problems in the body share the prefix "unexpected API response".
TEST_F(DbtCloudApiTest, ReportsResponsesThatCannotBeUsed) {
  struct Row {
    const char* name;
    DbtCloudStandIn::Answer answer;
    std::string error;
  };
  // Columns tell where the JSON reader noticed the problem. A missing field is noticed at the
  // closing brace of its object, so `id` is missed at column 31; a wrong type is reported at the
  // first character of the value, as in column 18 for the text "1"; a repeated field is reported
  // at its second key, column 14.
  const Row rows[] = {
      {"unauthorised",
       {401, R"({"status": {"code": 401}})"},
       "API request failed: http status: 401"},
      {"server_error", {503, "busy"}, "API request failed: http status: 503"},
      {"not_json",
       {200, "<html>"},
       "unexpected API response: json: syntax error while parsing value - invalid literal at "
       "line 1 column 1"},
      {"no_data",
       {200, "{}"},
       "unexpected API response: json: missing field `data` at line 1 column 2"},
      {"data_twice",
       {200, R"({"data": [], "data": []})"},
       "unexpected API response: json: duplicate field `data` at line 1 column 14"},
      {"job_without_id",
       {200, R"({"data": [{"execute_steps": []}]})"},
       "unexpected API response: json: missing field `id` at line 1 column 31"},
      {"id_as_text",
       {200, R"({"data": [{"id": "1"}]})"},
       "unexpected API response: json: invalid type: string \"1\", expected i64 at line 1 column "
       "18"},
      {"null_steps",
       {200, R"({"data": [{"id": 1, "execute_steps": null}]})"},
       "unexpected API response: json: invalid type: unit value, expected a sequence at line 1 "
       "column 38"},
      {"longer_than_ten_mib",
       {200, padded_listing(ten_mib + 1)},
       "unexpected API response: response body is larger than 10485760 bytes"},
  };
  const std::string path = credentials();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Sets a new answer for the same path, so one credentials file serves all the rows.
    stand_in_.answer({{jobs_path, row.answer}});
    EXPECT_EQ(error_of(fetch_jobs(path)), row.error);
  }
  // The other side of the limit: exactly 10485760 bytes pass, while the last row above is one byte
  // longer and is refused.
  stand_in_.answer({{jobs_path, {200, padded_listing(ten_mib)}}});
  EXPECT_EQ(error_of(fetch_jobs(path)), "");
}

// A job listing page: the jobs of `ids` and the pagination the service adds to a list answer.
std::string jobs_page(const std::vector<int>& ids, const std::string& pagination) {
  // Starts as an explicit array so that a page without ids is written as [] and not as null.
  nlohmann::json data = nlohmann::json::array();
  for (const int id : ids) {
    // nlohmann reads a brace list made only of pairs with a text first as an object, and other
    // lists as arrays. The outer braces thus give an object and the single command an array of one
    // step.
    data.push_back({{"id", id}, {"execute_steps", {"dbt run -s m" + std::to_string(id)}}});
  }
  // The pagination is parsed first so that it lands in the page as an object and not as quoted
  // text. Keys come out in alphabetical order and without blanks, and the expected column 160 in
  // the total_not_a_number row depends on that layout.
  return nlohmann::json{{"data", data},
                        {"extra",
                         {{"filters", {{"account_id", 12345}, {"limit", 100}}},
                          {"order_by", "id"},
                          {"pagination", nlohmann::json::parse(pagination)}}}}
      .dump();
}

// Every page of a listing is read: the first at the listing's own path, the next ones at the
// offset of what was read, while the pagination counts more. A server that counts more than it
// gives, gives the same items again, or counts more with every page fails the listing instead of
// being asked for ever.
TEST_F(DbtCloudApiTest, ReadsEveryPageOfTheJobListing) {
  // The offset counts items and not pages: after the jobs 1 and 2 the next request asks for offset
  // 2, and one more job moves it to 3.
  const std::string page_2 = std::string(jobs_path) + "?limit=100&offset=2";
  const std::string page_3 = std::string(jobs_path) + "?limit=100&offset=3";
  const std::string page_4 = std::string(jobs_path) + "?limit=100&offset=4";
  struct Row {
    const char* name;
    // Keyed by the path together with its query, so each page has its own answer.
    std::map<std::string, DbtCloudStandIn::Answer> answers;
    std::string outcome;  // the job ids read, or the error
    // The requests expected, in order. A page asked for once too often fails the row even when the
    // outcome is right.
    std::vector<std::string> paths;
  };
  // In growing_with_every_page the first page counts 3 items; page 2 brings the number read to 3
  // but now counts 4, so the listing fails there and page 3 is not requested. In shrinking_as_read
  // the count falls from 4 to 3 just as three items are read, which ends the listing normally. In
  // first_page_again_filling_the_count two pages of two would satisfy a count of 3, yet the repeat
  // is still detected.
  const Row rows[] = {
      {"one_page",
       {{jobs_path, {200, jobs_page({1, 2}, R"({"count": 2, "total_count": 2})")}}},
       "1 2",
       {jobs_path}},
      {"three_pages",
       {{jobs_path, {200, jobs_page({1, 2}, R"({"count": 2, "total_count": 4})")}},
        {page_2, {200, jobs_page({3}, R"({"count": 1, "total_count": 4})")}},
        {page_3, {200, jobs_page({4}, R"({"count": 1, "total_count": 4})")}}},
       "1 2 3 4",
       {jobs_path, page_2, page_3}},
      {"pagination_null",
       {{jobs_path, {200, R"({"data": [{"id": 1}], "extra": {"pagination": null}})"}}},
       "1",
       {jobs_path}},
      {"empty_page_while_more_remain",
       {{jobs_path, {200, jobs_page({1, 2}, R"({"count": 2, "total_count": 5})")}},
        {page_2, {200, jobs_page({}, R"({"count": 0, "total_count": 5})")}}},
       "unexpected API response: the page of 'jobs/?limit=100&offset=2' holds no items while its "
       "total_count is 5",
       {jobs_path, page_2}},
      {"first_page_empty_while_some_counted",
       {{jobs_path, {200, jobs_page({}, R"({"count": 0, "total_count": 1})")}}},
       "unexpected API response: the page of 'jobs/' holds no items while its total_count is 1",
       {jobs_path}},
      {"total_not_a_number",
       {{jobs_path, {200, jobs_page({1}, R"({"count": 1, "total_count": "9"})")}}},
       "unexpected API response: json: invalid type: string \"9\", expected u64 at line 1 column "
       "160",
       {jobs_path}},
      {"first_page_again",
       {{jobs_path, {200, jobs_page({1, 2}, R"({"count": 2, "total_count": 5})")}},
        {page_2, {200, jobs_page({1, 2}, R"({"count": 2, "total_count": 5})")}}},
       "unexpected API response: the page of 'jobs/?limit=100&offset=2' holds only items read "
       "before",
       {jobs_path, page_2}},
      {"first_page_again_filling_the_count",
       {{jobs_path, {200, jobs_page({1, 2}, R"({"count": 2, "total_count": 3})")}},
        {page_2, {200, jobs_page({1, 2}, R"({"count": 2, "total_count": 3})")}}},
       "unexpected API response: the page of 'jobs/?limit=100&offset=2' holds only items read "
       "before",
       {jobs_path, page_2}},
      {"growing_with_every_page",
       {{jobs_path, {200, jobs_page({1, 2}, R"({"count": 2, "total_count": 3})")}},
        {page_2, {200, jobs_page({3}, R"({"count": 1, "total_count": 4})")}},
        {page_3, {200, jobs_page({4}, R"({"count": 1, "total_count": 5})")}},
        {page_4, {200, jobs_page({5}, R"({"count": 1, "total_count": 6})")}}},
       "unexpected API response: the listing of 'jobs/' has grown past the 3 items its first page "
       "counted: its total_count is 4 after 3 were read",
       {jobs_path, page_2}},
      {"shrinking_as_read",
       {{jobs_path, {200, jobs_page({1, 2}, R"({"count": 2, "total_count": 4})")}},
        {page_2, {200, jobs_page({3}, R"({"count": 1, "total_count": 3})")}}},
       "1 2 3",
       {jobs_path, page_2}},
      {"page_2_fails",
       {{jobs_path, {200, jobs_page({1, 2}, R"({"count": 2, "total_count": 3})")}},
        {page_2, {503, "busy"}}},
       "API request failed: http status: 503",
       {jobs_path, page_2}},
  };
  const std::string path = credentials();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    stand_in_.answer(row.answers);
    const auto jobs = fetch_jobs(path);
    std::string ids;
    // The ids are joined with blanks in the order read, so a page out of order would show up as
    // well. For a failed listing the text stays empty and the error is compared instead.
    if (jobs) {
      for (const JobData& job : jobs->data)
        ids += (ids.empty() ? "" : " ") + std::to_string(job.id);
    }
    EXPECT_EQ(jobs ? ids : jobs.error().to_string(), row.outcome);
    std::vector<std::string> paths;
    // Taking the requests inside the loop keeps the paths of one row out of the next.
    for (const auto& request : stand_in_.take_requests()) paths.push_back(request["path"]);
    EXPECT_EQ(paths, row.paths);
  }
}

// The caller's stop ends the request under way, and sends none once it has come.
TEST_F(DbtCloudApiTest, AStopEndsTheListing) {
  const std::string path = credentials();
  // The answer would come after a minute; the request's own limit is longer still.
  stand_in_.answer({{jobs_path, {200, R"({"data": []})", 60000}}});
  const RequestLimits patient{.connect_timeout = 10s, .timeout = 120s};
  {
    std::stop_source stop;
    std::jthread stopper([&] {
      if (stand_in_.wait_for_request("GET", jobs_path)) stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of(fetch_jobs(path, patient, stop.get_token())),
              "API request failed: request stopped");
    // Well short of the answer's minute, however busy the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // One recorded request confirms that the first call was stopped after sending. Taking it also
    // clears the way for the count of zero at the end.
    EXPECT_EQ(stand_in_.take_requests().size(), 1u);
  }
  std::stop_source stopped;
  // Stopped before the call is made. The message is the same as above, so only the number of
  // requests tells the two cases apart.
  stopped.request_stop();
  EXPECT_EQ(error_of(fetch_jobs(path, patient, stopped.get_token())),
            "API request failed: request stopped");
  EXPECT_EQ(stand_in_.take_requests().size(), 0u);
}

TEST(DbtCloudRequestLimits, DefaultsBoundTheHandshakeAndTheWholeExchange) {
  EXPECT_EQ(RequestLimits{}.connect_timeout, 10s);
  EXPECT_EQ(RequestLimits{}.timeout, 30s);
}

TEST_F(DbtCloudApiTest, ReportsRequestsThatFail) {
  const std::string path = credentials();
  // The answer never comes in time. The limit usually strikes while the answer is awaited; on a
  // slow machine it may strike earlier, in the handshake, which libcurl words differently.
  stand_in_.answer({{jobs_path, {200, R"({"data": []})", 60000}}});
  // Here the limit of the whole exchange is the shorter one: 2 seconds against 10 for connecting
  // and 60 for the answer.
  EXPECT_THAT(error_of(fetch_jobs(path, RequestLimits{.connect_timeout = 10s, .timeout = 2s})),
              MatchesRegex("API request failed: (Operation timed out after [0-9]+ milliseconds "
                           "with 0 bytes received|SSL connection timeout)"));
  {
    // A host that takes the connection and never answers the handshake: the connect limit ends
    // the request, whatever the limit of the whole exchange.
    test_support::net::ChildServer silent("tcp_listener.py", {});
    // The proxy passes the traffic on to the silent listener's port, so the listener has to be
    // running first.
    test_support::net::ChildServer proxy =
        test_support::net::start_proxy(stand_in_.dir().path() / "silent-proxy.log", silent.port());
    ScopedEnv through_silent_proxy;
    through_silent_proxy.set("https_proxy", proxy.url("http", ""));
    // The limits are now the other way round, 1 second for connecting and 60 in all. Three
    // wordings are accepted because the limit may strike at different stages of setting up the
    // connection.
    EXPECT_THAT(error_of(fetch_jobs(path, RequestLimits{.connect_timeout = 1s, .timeout = 60s})),
                MatchesRegex("API request failed: (SSL connection timeout|Proxy CONNECT aborted "
                             "due to timeout|Connection timed out after [0-9]+ milliseconds)"));
  }

  // Answers at once from here on, so the failures below come from the connection or the input and
  // not from waiting.
  stand_in_.answer({{jobs_path, {200, R"({"data": []})"}}});
  {
    ScopedEnv untrusted;
    untrusted.set("SSL_CERT_FILE",
                  test_support::net::make_certificate(stand_in_.dir(), "other").cert.string());
    EXPECT_EQ(error_of(fetch_jobs(path)),
              "API request failed: SSL certificate problem: self-signed certificate");
  }
  {
    ScopedEnv no_route;
    // Port 1 on the loopback address is expected to have no listener. The message names the
    // proxy's address, as connecting to the proxy is the step that fails.
    no_route.set("https_proxy", "http://127.0.0.1:1");
    EXPECT_THAT(error_of(fetch_jobs(path)),
                MatchesRegex("API request failed: Failed to connect to 127.0.0.1 port 1 after "
                             "[0-9]+ ms: Couldn't connect to server"));
  }
  // Drops what was recorded so far, so that the count of zero at the end covers only the two calls
  // below.
  stand_in_.take_requests();
  // A line break in the token would add a header of its own; the token stays out of the message.
  EXPECT_EQ(error_of(fetch_jobs(credentials("tok\\nX-Injected: 1"))),
            "API request failed: invalid request: the value of header 'Authorization' holds a "
            "line break or NUL");
  // Credentials are checked before any request.
  EXPECT_EQ(error_of(fetch_jobs(stand_in_.credentials("account-id: 1\n", "bad.yml").string())),
            "missing required field 'account-host' in credentials file");
  // Both calls above must fail on their input, before anything is sent.
  EXPECT_EQ(stand_in_.take_requests().size(), 0u);
}

}  // namespace
}  // namespace vesk::runtime::dbt::cloud
