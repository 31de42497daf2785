#include "runtime/dbt/cloud/running_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <latch>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/host_interrupts.h"
#include "platform/task/runtime.h"
#include "runtime/dbt/cloud/blocking_task.h"
#include "support/net/dbt_cloud_stand_in.h"

namespace vesk::runtime::dbt::cloud {
namespace {

using namespace std::chrono_literals;
using test_support::net::DbtCloudStandIn;
using test_support::net::header_of;

constexpr const char* runs_path = "/api/v2/accounts/12345/runs/?status=3";

// What the runs query answers: runs in progress only (status 3), some without a field the
// reader does without.
constexpr const char* four_runs = R"({"data": [
    {"id": 101, "job_id": 7, "status": 3, "status_humanized": "Running"},
    {"id": 102, "job_id": 9, "status": 3, "status_humanized": "Running"},
    {"id": 103, "status": 3, "status_humanized": "Running"},
    {"id": 104, "job_id": 9, "status": 3}]})";

// Throws instead of using an ASSERT macro, because those return from the enclosing function
// without a value and this one must return a runtime. It also serves as a member initializer in
// the fixture.
std::unique_ptr<platform::task::Runtime> runtime() {
  auto built = platform::task::Runtime::build({.worker_threads = 2});
  if (!built) throw std::runtime_error(built.error().to_string());
  return std::move(*built);
}

class RunningJobsTest : public ::testing::Test {
 protected:
  std::string credentials() const {
    return stand_in_
        .credentials(std::string("account-id: 12345\ntoken-value: tok-run\naccount-host: ") +
                     DbtCloudStandIn::host + "\n")
        .string();
  }

  // Declared before the runtime, so it is destroyed after it: work still held by the runtime is
  // joined while the server exists.
  DbtCloudStandIn stand_in_;
  std::unique_ptr<platform::task::Runtime> runtime_ = runtime();
};

TEST_F(RunningJobsTest, KeepsTheRunsOfTheWatchedJobsInResponseOrder) {
  stand_in_.answer({{runs_path, {200, four_runs}}});
  struct Row {
    const char* name;
    JobIdSet job_ids;
    std::vector<RunningJob> running;
  };
  // Each expected entry is run id, job id and status text. Run 104 has no status text and reads as
  // an empty string; run 103 has no job id and reads as job 0, so it matches only when 0 is
  // watched.
  const Row rows[] = {
      {"one_job_two_runs", {9}, {{102, 9, "Running"}, {104, 9, ""}}},
      {"two_jobs", {9, 7}, {{101, 7, "Running"}, {102, 9, "Running"}, {104, 9, ""}}},
      {"run_without_job_counts_as_job_0", {0}, {{103, 0, "Running"}}},
      {"no_watched_job_running", {5}, {}},
  };
  // One credentials file serves all rows, since only the watched set changes.
  const std::string path = credentials();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto running = check_running_jobs_for_asset(*runtime_, path, row.job_ids);
    ASSERT_TRUE(running) << running.error().to_string();
    EXPECT_EQ(*running, row.running);
    // Taking the requests here clears them for the next row; otherwise the count of one would fail
    // from the second row on.
    const auto requests = stand_in_.take_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["path"], runs_path);
    EXPECT_EQ(header_of(requests[0], "Authorization"), "Token tok-run");
    EXPECT_EQ(header_of(requests[0], "Content-Type"), "application/json");
  }
}

// The runs in progress are listed page by page: a watched job running on a later page counts as
// one on the first does, and the runs of every page keep the listing's order.
TEST_F(RunningJobsTest, ReadsEveryPageOfTheRunsInProgress) {
  // The offset is the number of runs already received, not the page limit: the first page brought
  // 2 of 3, so the next starts at 2. Runs of unwatched jobs count too, as job 8's run does here.
  const std::string page_2 = std::string(runs_path) + "&limit=100&offset=2";
  stand_in_.answer(
      {{runs_path, {200, R"({"data": [{"id": 101, "job_id": 7, "status_humanized": "Running"},
                           {"id": 102, "job_id": 8, "status_humanized": "Running"}],
                  "extra": {"pagination": {"count": 2, "total_count": 3}}})"}},
       {page_2, {200, R"({"data": [{"id": 103, "job_id": 9, "status_humanized": "Starting"}],
                  "extra": {"pagination": {"count": 1, "total_count": 3}}})"}}});
  const auto running = check_running_jobs_for_asset(*runtime_, credentials(), {9, 7});
  ASSERT_TRUE(running) << running.error().to_string();
  EXPECT_EQ(*running, (std::vector<RunningJob>{{101, 7, "Running"}, {103, 9, "Starting"}}));
  std::vector<std::string> paths;
  for (const auto& request : stand_in_.take_requests()) paths.push_back(request["path"]);
  // Exactly two requests are made: after the second page 2 + 1 equals the total of 3, so no third
  // page is asked for.
  EXPECT_EQ(paths, (std::vector<std::string>{runs_path, page_2}));
}

TEST_F(RunningJobsTest, EmptySetAsksNothing) {
  // The file does not exist: it is not read either.
  const auto running = check_running_jobs_for_asset(
      *runtime_, (stand_in_.dir().path() / "absent.yml").string(), JobIdSet{});
  ASSERT_TRUE(running) << running.error().to_string();
  EXPECT_TRUE(running->empty());
  EXPECT_EQ(stand_in_.take_requests().size(), 0u);
  // The proxy log is checked as well as the request list, so a connection that never became a
  // request would also show.
  EXPECT_EQ(stand_in_.take_proxy_log(), "");
}

TEST_F(RunningJobsTest, ReturnsFailuresUnchanged) {
  struct Row {
    const char* name;
    std::string credentials_file;
    DbtCloudStandIn::Answer answer;
    std::string error;
  };
  // The bad credentials get a file name of their own, because the whole table is built before the
  // loop runs and the later rows write the usual file. The columns count from 1: a missing `id` is
  // noticed at the run's closing brace, column 23, and the null status at its first letter, column
  // 54. A status that is absent is accepted, as run 104 shows, but an explicit null is not.
  const Row rows[] = {
      {"bad_credentials",
       stand_in_.credentials("account-id: 1x\n", "bad.yml").string(),
       {200, four_runs},
       "account-id must be numeric, got: 1x"},
      {"forbidden", credentials(), {403, "no"}, "API request failed: http status: 403"},
      {"run_without_id",
       credentials(),
       {200, R"({"data": [{"job_id": 9}]})"},
       "unexpected API response: json: missing field `id` at line 1 column 23"},
      {"null_status",
       credentials(),
       {200, R"({"data": [{"id": 1, "job_id": 9, "status_humanized": null}]})"},
       "unexpected API response: json: invalid type: unit value, expected a string at line 1 "
       "column 54"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    stand_in_.answer({{runs_path, row.answer}});
    const auto running = check_running_jobs_for_asset(*runtime_, row.credentials_file, {9});
    EXPECT_EQ(running ? "" : running.error().to_string(), row.error);
  }
}

TEST(WaitBlocking, ATaskWithoutAValueStopsTheCaller) {
  using Value = std::expected<int, DbtCloudError>;
  auto pool = runtime();
  // A logic_error is thrown on purpose: it is not a runtime_error, so if it reached the caller
  // unconverted, the catch below would not match and the test would fail.
  auto task = pool->spawn_blocking([]() -> Value { throw std::logic_error("broken"); });
  try {
    // An empty stop token can never be stopped, so only the task's own end can finish this wait.
    wait_blocking(task, {});
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "spawn_blocking panicked");
  }
  // The same pool is used again to show that a task that threw does not keep later ones from
  // running.
  auto fine = pool->spawn_blocking([]() -> Value { return 4; });
  EXPECT_EQ(wait_blocking(fine, {}), 4);
}

// A stop ends the wait for work that has not ended; the work runs on to its end.
TEST(WaitBlocking, AStopEndsTheWait) {
  using Value = std::expected<int, DbtCloudError>;
  auto pool = runtime();
  // The task blocks on this latch, so it cannot end by itself before the wait is stopped, however
  // slow the machine is.
  std::latch release(1);
  std::atomic<bool> ended = false;
  auto held = pool->spawn_blocking([&]() -> Value {
    release.wait();
    ended = true;
    return 4;
  });
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  // The stop comes back as an error value in the result, unlike a task that threw, which makes the
  // wait throw.
  const auto waited = wait_blocking(held, stop.get_token());
  EXPECT_EQ(waited ? "" : waited.error().to_string(), "API request failed: request stopped");
  // Certain rather than a matter of timing, since the latch has not been released yet.
  EXPECT_FALSE(ended);
  // Must come before the reset below: joining a task that still waits on the latch would never
  // return. The reset in turn must happen inside the test, because the task refers to `release`
  // and `ended`, which are declared after the pool and so would be destroyed before it.
  release.count_down();
  pool.reset();  // joins the work
  EXPECT_TRUE(ended);
}

// The host's interrupt ends the check of running jobs while its request waits for an answer.
TEST_F(RunningJobsTest, TheHostsInterruptEndsTheCheck) {
  // The answer would come after a minute; the request's own limit is longer still.
  stand_in_.answer({{runs_path, {200, four_runs, 60000}}});
  // Waiting until the server has seen the request makes sure the interrupt arrives while the check
  // is waiting for its answer, not before it has begun.
  std::jthread interrupter([&] {
    if (stand_in_.wait_for_request("GET", runs_path)) platform::process::announce_host_interrupt();
  });
  const auto start = std::chrono::steady_clock::now();
  const auto running = check_running_jobs_for_asset(
      *runtime_, credentials(), {9}, RequestLimits{.connect_timeout = 10s, .timeout = 120s});
  // The text is the same as for a stop token, so callers see one kind of failure for both.
  EXPECT_EQ(running ? "" : running.error().to_string(), "API request failed: request stopped");
  // Well short of the answer's minute, however busy the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
}  // namespace vesk::runtime::dbt::cloud
