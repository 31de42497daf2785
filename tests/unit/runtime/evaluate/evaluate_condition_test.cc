#include "runtime/evaluate/evaluate_condition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/task/runtime.h"
#include "runtime/duration/duration.h"
#include "runtime/kind/connection/duckdb/duckdb_connection.h"
#include "support/duckdb_stand_in.h"
#include "support/proc_table.h"
#include "support/temp_dir.h"

namespace vesk::runtime::evaluate {
namespace {

using duration::Duration;
using namespace std::chrono_literals;

// The real engine, on a view whose every query reads a trillion rows: minutes of work.
class SlowWarehouse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(connection_->execute_sql(
        "CREATE VIEW slow AS SELECT TIMESTAMP '2024-01-01' + to_seconds(i % 1000) AS ts "
        "FROM range(1000000000000) t(i)"));
  }

  test_support::RealDuckDb program_;
  test_support::TempDir dir_;
  std::shared_ptr<const kind::connection::duckdb::DuckDbConnection> connection_ =
      std::make_shared<kind::connection::duckdb::DuckDbConnection>(
          (dir_.path() / "w.duckdb").string());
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
    // Dropping the runtime joins its threads, the abandoned query's too, as a call does when it
    // returns. A query left to run would hold it for minutes.
    runtime.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    // The query's program was killed and reaped, not left running or a zombie.
    EXPECT_TRUE(test_support::own_children().empty());
    // And it let go of the database file.
    EXPECT_EQ(connection_->query_scalar("SELECT 42"), nlohmann::json(42));
  }
}

}  // namespace
}  // namespace vesk::runtime::evaluate
