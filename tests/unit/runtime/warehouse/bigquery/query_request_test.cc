#include "runtime/warehouse/bigquery/query_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/json/json_writer.h"

namespace vesk::runtime::warehouse::bigquery {
namespace {

std::optional<duration::Duration> parsed(const char* text) {
  if (text == nullptr) return std::nullopt;
  auto duration = duration::Duration::parse(text);
  EXPECT_TRUE(duration) << text;
  return *duration;
}

TEST(QueryRequest, TimeoutInWholeMilliseconds) {
  struct Row {
    const char* name;
    const char* timeout;  // null: none
    std::optional<std::uint32_t> millis;
  };
  const Row rows[] = {
      {"thirty_seconds", "30s", 30000},
      {"fraction", "1.5s", 1500},
      {"below_a_millisecond_dropped", "1ms 900us", 1},
      {"zero", "0s", 0},
      {"largest", "4294967s 295ms", 4294967295u},
      {"one_millisecond_too_long", "4294967s 296ms", std::nullopt},
      {"years", "100y", std::nullopt},
      {"none", nullptr, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(timeout_ms(parsed(row.timeout)), row.millis);
  }
}

TEST(QueryRequest, BodyNamesTheConfiguredProjectInItsMemberOrder) {
  const BigQueryConfig config{.project = "data-proj",
                              .dataset = "shop",
                              .keyfile = std::nullopt,
                              .execution_project = "runner",
                              .timeout = parsed("30s")};
  auto text = platform::json::write_pretty(build_query_request(config, " SELECT 1 "));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"query\": \" SELECT 1 \",\n"
            "  \"useLegacySql\": false,\n"
            "  \"defaultDataset\": {\n"
            "    \"projectId\": \"data-proj\",\n"
            "    \"datasetId\": \"shop\"\n"
            "  },\n"
            "  \"timeoutMs\": 30000\n"
            "}");
}

}  // namespace
}  // namespace vesk::runtime::warehouse::bigquery
