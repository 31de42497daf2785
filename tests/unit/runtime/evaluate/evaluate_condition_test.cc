#include "runtime/evaluate/evaluate_condition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/task/runtime.h"
#include "runtime/duration/duration.h"
#include "runtime/warehouse/duckdb/duckdb_connection.h"
#include "support/duckdb_stand_in.h"
#include "support/proc_table.h"
#include "support/temp_dir.h"

namespace vesk::runtime::evaluate {
namespace {

using duration::Duration;
using namespace std::chrono_literals;

// The real engine, on a view whose every query counts to a billion one step at a time: hours of
// work, on about one core rather than all of them.
class SlowWarehouse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(connection_->execute_sql(
        "CREATE VIEW slow AS WITH RECURSIVE r(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM r "
        "WHERE i < 1000000000) SELECT TIMESTAMP '2024-01-01' + to_seconds(i % 1000) AS ts FROM r"));
  }

  test_support::RealDuckDb program_;
  test_support::TempDir dir_;
  std::shared_ptr<const warehouse::duckdb::DuckDbConnection> connection_ =
      std::make_shared<warehouse::duckdb::DuckDbConnection>((dir_.path() / "w.duckdb").string());
};

TEST_F(SlowWarehouse, QueryPastItsLimitIsStoppedAndNothingWaitsForIt) {
  const Duration one_second = Duration::parse("1s").value();
  const kind::DesiredCondition conditions[] = {
      kind::DesiredCondition{
          kind::SqlCondition{.name = "rows",
                             .query = "SELECT max(ts) > TIMESTAMP '2000-01-01' FROM slow",
                             .timeout = one_second}},
      kind::DesiredCondition{kind::FreshnessCondition{.name = "fresh",
                                                      .max_age = Duration::parse("1h").value(),
                                                      .interval = Duration::parse("10m").value(),
                                                      .column = "ts",
                                                      .timeout = one_second}},
  };
  for (const kind::DesiredCondition& condition : conditions) {
    SCOPED_TRACE(condition.name());
    const auto started = std::chrono::steady_clock::now();
    auto runtime = platform::task::Runtime::build({.worker_threads = 2}).value();
    auto outcome =
        evaluate_condition(*runtime, condition, "slow", connection_, Duration::parse("1h").value());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(),
              "condition '" + condition.name() + "' timed out after 1s");
    // Given up at the deadline, the query's program is killed and reaped, not left running (for
    // hours) or a zombie, though the runtime that ran it lives on.
    EXPECT_TRUE(test_support::eventually([] { return test_support::own_children().empty(); }));
    // Dropping the runtime joins its threads, as a call does before it returns.
    runtime.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    // The database file is free for the next query.
    EXPECT_EQ(connection_->query_scalar("SELECT 42"), nlohmann::json(42));
  }
}

}  // namespace
}  // namespace vesk::runtime::evaluate
