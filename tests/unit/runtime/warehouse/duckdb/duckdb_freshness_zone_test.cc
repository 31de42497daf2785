#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "runtime/warehouse/duckdb/duckdb_connection.h"
#include "support/duckdb_stand_in.h"
#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::runtime::warehouse::duckdb {
namespace {

using nlohmann::json;

// The real engine, its session zone taken from the host's TZ: a value without a zone must read as
// UTC whatever the host's zone is, west or east of UTC.
TEST(DuckDbFreshness, LatestValueDoesNotDependOnTheHostsZone) {
  test_support::RealDuckDb program;
  test_support::TempDir dir;
  const DuckDbConnection connection((dir.path() / "w.duckdb").string());
  ASSERT_TRUE(connection.execute_sql(
      "CREATE TABLE events (ts TIMESTAMP, d DATE, tz TIMESTAMPTZ);"
      "INSERT INTO events VALUES ('2024-06-01 12:00:00', '2024-06-01', '2024-06-01 12:00:00+00'),"
      "('2024-05-01 08:30:00', '2024-05-01', '2024-06-01 09:00:00-02')"));

  struct Column {
    const char* name;
    const char* latest;
  };
  const Column columns[] = {
      {"ts", "2024-06-01T12:00:00Z"},
      {"d", "2024-06-01T00:00:00Z"},
      {"tz", "2024-06-01T12:00:00Z"},
  };
  for (const char* zone : {"UTC", "America/Los_Angeles", "Asia/Tokyo"}) {
    SCOPED_TRACE(zone);
    test_support::net::ScopedEnv env;
    env.set("TZ", zone);
    // The zone does reach the engine: other queries still run in the host's zone.
    EXPECT_EQ(connection.query_scalar("SELECT current_setting('TimeZone')"), json(zone));
    for (const Column& column : columns) {
      SCOPED_TRACE(column.name);
      auto sql = connection.freshness_sql("events", std::string(column.name));
      ASSERT_TRUE(sql);
      EXPECT_EQ(connection.query_scalar(*sql), json(column.latest));
    }
  }
}

}  // namespace
}  // namespace vesk::runtime::warehouse::duckdb
