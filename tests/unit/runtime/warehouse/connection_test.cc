/*
 * Checks what the Connection interface does by default and how the scripted FakeConnection
 * behaves. ScalarOnly implements the required methods alone, so its query_rows and max_concurrency
 * are the inherited ones. The fake is loaded with answers first, then called, and finally asked
 * for its record of calls. Its gate lets a test hold a call on another thread and release it
 * later.
 */
#include "runtime/warehouse/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <span>
#include <thread>

#include "runtime/warehouse/bigquery/sql_dialect.h"
#include "runtime/warehouse/duckdb/sql_dialect.h"
#include "runtime/warehouse/table_column.h"
#include "support/fake_connection.h"

namespace vesk::runtime::warehouse {
namespace {

using nlohmann::json;
using test_support::FakeConnection;

// Only what an implementation must provide: the defaults of the interface are under test.
class ScalarOnly final : public Connection {
 public:
  // The one answer is returned for every query, whatever the SQL says.
  explicit ScalarOnly(std::expected<json, ConnectionError> answer) : answer_(std::move(answer)) {}
  std::expected<json, ConnectionError> query_scalar(const std::string&) const override {
    return answer_;
  }
  std::expected<std::string, ConnectionError> freshness_sql(
      const std::string&, const std::optional<std::string>&) const override {
    return "";
  }
  const SqlDialect& sql_dialect() const override { return duckdb::dialect(); }
  std::expected<void, ConnectionError> execute_sql(const std::string&) const override { return {}; }
  std::expected<void, ConnectionError> load_jsonl(const std::string&, const std::string&,
                                                  std::span<const TableColumn>,
                                                  const std::filesystem::path&) const override {
    return {};
  }

 private:
  std::expected<json, ConnectionError> answer_;
};

TEST(Connection, DefaultQueryRowsSeesOneScalarAsTheRows) {
  struct Row {
    const char* name;
    std::expected<json, ConnectionError> scalar;
    std::expected<std::vector<json>, ConnectionError> rows;
  };
  const ConnectionError no_rows{ConnectionError::QueryFailed{"query returned no rows"}};
  // The scalar becomes the single row as it is: the array [1, 2] gives one row, not two. Only null
  // means no rows, so false must still count as a value, and an error passes through untouched.
  const Row rows[] = {
      {"number", json(42), std::vector<json>{json(42)}},
      {"array_stays_one_value", json::array({1, 2}), std::vector<json>{json::array({1, 2})}},
      {"object_not_rewrapped", json{{"n", 1}}, std::vector<json>{json{{"n", 1}}}},
      {"text", json("x"), std::vector<json>{json("x")}},
      {"false_is_a_value", json(false), std::vector<json>{json(false)}},
      {"null_is_no_rows", json(nullptr), std::vector<json>{}},
      {"error_unchanged", std::unexpected(no_rows), std::unexpected(no_rows)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ScalarOnly connection(row.scalar);
    auto got = connection.query_rows("SELECT 1");
    // Asserted before the branch, because dereferencing row.rows is valid only when both sides
    // hold a value.
    ASSERT_EQ(got.has_value(), row.rows.has_value());
    if (got) {
      EXPECT_EQ(*got, *row.rows);
    } else {
      EXPECT_EQ(got.error().to_string(), "query failed: query returned no rows");
    }
  }
  // An implementation that says nothing about concurrency has no limit.
  EXPECT_EQ(ScalarOnly(json(1)).max_concurrency(), std::nullopt);
}

TEST(FakeConnection, AnswersInOrderAndRecordsCalls) {
  FakeConnection fake(bigquery::dialect(), 1);
  // Answers are queued per method and used up in order: q1 takes the value and q2 the failure,
  // which leaves q3 with nothing.
  fake.answer_scalar(json(true));
  fake.answer_scalar(FakeConnection::query_failed("boom"));
  fake.answer_freshness_sql(std::string("SELECT MAX(ts) FROM t"));
  fake.answer_execute_sql({});
  fake.answer_load_jsonl({});

  EXPECT_EQ(fake.query_scalar("q1").value(), json(true));
  EXPECT_EQ(fake.query_scalar("q2").error().to_string(), "query failed: boom");
  // Running out of answers is an ordinary error result, so a test sees a missing script in the
  // text it compares.
  EXPECT_EQ(fake.query_scalar("q3").error().to_string(),
            "query failed: no scripted answer for query_scalar");
  EXPECT_EQ(fake.freshness_sql("t", "ts").value(), "SELECT MAX(ts) FROM t");
  EXPECT_TRUE(fake.execute_sql("MERGE").has_value());
  EXPECT_TRUE(fake.load_jsonl("ds", "_staging_x", {}, "/tmp/rows.jsonl").has_value());
  // Nothing scripted for query_rows: the interface's default over query_scalar.
  EXPECT_EQ(fake.query_rows("q4").error().to_string(),
            "query failed: no scripted answer for query_scalar");
  // The addresses are compared: the fake must hand back the very dialect object it was given.
  EXPECT_EQ(&fake.sql_dialect(), &bigquery::dialect());
  EXPECT_EQ(fake.max_concurrency(), 1u);

  // The unanswered q3 is recorded as well. q4 appears twice, first as query_rows and then as the
  // query_scalar that the default makes. For load_jsonl the columns are left out of the record.
  const std::vector<FakeConnection::Call> expected = {
      {"query_scalar", {"q1"}},   {"query_scalar", {"q2"}},
      {"query_scalar", {"q3"}},   {"freshness_sql", {"t", "ts"}},
      {"execute_sql", {"MERGE"}}, {"load_jsonl", {"ds", "_staging_x", "/tmp/rows.jsonl"}},
      {"query_rows", {"q4"}},     {"query_scalar", {"q4"}},
  };
  EXPECT_EQ(fake.calls(), expected);
}

TEST(FakeConnection, ClosedGateHoldsACallThatItsCallerMayAbandon) {
  auto fake = std::make_shared<FakeConnection>();
  fake->answer_scalar(json(7));
  // Closed before the worker starts; otherwise the call could finish before it is observed.
  fake->close_gate();
  // The worker shares the connection, as a caller that may abandon the call must arrange.
  auto pending = std::async(std::launch::async, [fake] { return fake->query_scalar("slow"); });
  // Waits until the call is recorded, so that the check below sees a call held at the gate and not
  // a thread that has yet to start.
  ASSERT_TRUE(fake->wait_for_calls(1, std::chrono::seconds(10)));
  // A zero wait only polls: timeout means the result is not ready.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Must come before get(), which would otherwise wait for a call that is still held.
  fake->open_gate();
  EXPECT_EQ(pending.get().value(), json(7));
}

}  // namespace
}  // namespace vesk::runtime::warehouse
