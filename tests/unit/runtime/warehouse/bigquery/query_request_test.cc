/*
 * Checks how a time budget becomes the millisecond limits of a BigQuery request, and how the whole
 * request body is written. The wait goes through wait_ms into a 32-bit number that stops at its
 * largest value, while the job's limit goes through job_timeout_ms into decimal text without that
 * cap. The last test builds a request from a config and compares the printed JSON character for
 * character.
 */
#include "runtime/warehouse/bigquery/query_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/json/json_writer.h"

namespace vesk::runtime::warehouse::bigquery {
namespace {

// A null text gives nullopt; other text must parse, and is printed when the expectation fails.
std::optional<duration::Duration> parsed(const char* text) {
  if (text == nullptr) return std::nullopt;
  auto duration = duration::Duration::parse(text);
  EXPECT_TRUE(duration) << text;
  return *duration;
}

TEST(QueryRequest, WaitInMillisecondsRoundedUp) {
  using std::chrono::nanoseconds;
  struct Row {
    const char* name;
    nanoseconds left;
    std::uint32_t millis;
  };
  // 1499001 µs is 1499.001 ms and becomes 1500. 4294967295 is the largest 32-bit value: one
  // millisecond more, or a century, must stay there instead of wrapping round to a short wait.
  const Row rows[] = {
      {"thirty_seconds", std::chrono::seconds(30), 30000},
      {"fraction_rounded_up", std::chrono::microseconds(1499001), 1500},
      {"a_nanosecond_is_a_millisecond", nanoseconds(1), 1},
      {"none_left", nanoseconds(0), 0},
      {"largest", std::chrono::milliseconds(4294967295LL), 4294967295u},
      {"longer_is_the_largest", std::chrono::milliseconds(4294967296LL), 4294967295u},
      {"years", std::chrono::hours(24 * 365 * 100), 4294967295u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(wait_ms(row.left), row.millis);
  }
}

// A job's own limit is the whole time left, however long: it is a 64-bit number to BigQuery.
TEST(QueryRequest, JobTimeoutInMillisecondsRoundedUp) {
  using std::chrono::nanoseconds;
  struct Row {
    const char* name;
    nanoseconds left;
    const char* millis;
  };
  // The longest duration is 9223372036854.775807 ms, so it rounds up to ...855. Adding 999999 ns
  // before dividing would overflow on this row.
  const Row rows[] = {
      {"fraction_rounded_up", std::chrono::microseconds(1499001), "1500"},
      {"a_nanosecond_is_a_millisecond", nanoseconds(1), "1"},
      {"none_left", nanoseconds(0), "0"},
      {"past_32_bits", std::chrono::milliseconds(4294967296LL), "4294967296"},
      {"the_clocks_longest", nanoseconds::max(), "9223372036855"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(job_timeout_ms(row.left), row.millis);
  }
}

TEST(QueryRequest, BodyNamesTheConfiguredProjectInItsMemberOrder) {
  const BigQueryConfig config{.project = "data-proj",
                              .dataset = "shop",
                              .keyfile = std::nullopt,
                              .execution_project = "runner",
                              .timeout = parsed("30s")};
  // 29999001 µs is 29999.001 ms, hence 30000 in both limits, once as a number and once as a
  // string. The dataset's project is "data-proj"; "runner" must not appear in the body.
  auto text = platform::json::write_pretty(
      build_query_request(config, " SELECT 1 ", std::chrono::microseconds(29999001)));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"query\": \" SELECT 1 \",\n"
            "  \"useLegacySql\": false,\n"
            "  \"defaultDataset\": {\n"
            "    \"projectId\": \"data-proj\",\n"
            "    \"datasetId\": \"shop\"\n"
            "  },\n"
            "  \"timeoutMs\": 30000,\n"
            "  \"jobTimeoutMs\": \"30000\"\n"
            "}");
}

}  // namespace
}  // namespace vesk::runtime::warehouse::bigquery
