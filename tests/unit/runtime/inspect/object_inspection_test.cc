/*
 * Checks how an object's type and row count are read from a warehouse, with a fake connection
 * supplying the answers and recording the SQL it was sent. Each test loads scalar answers, calls
 * resolve_object_type or fetch_row_count_value with the shared BigQuery inspection, then compares
 * the result or error text and the exact list of queries. A row count takes two queries in a fixed
 * order, type first and count second, so the answers are loaded in that order. A null type or a
 * failed type query ends the work before the count is sent.
 */
#include "runtime/inspect/object_inspection.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "runtime/warehouse/bigquery/table_inspection.h"
#include "support/fake_connection.h"

namespace vesk::runtime::inspect {
namespace {

using nlohmann::json;
using test_support::FakeConnection;
using warehouse::ConnectionError;
using warehouse::bigquery::BigQueryTableInspection;
using Answer = std::expected<json, ConnectionError>;

// Compared character for character with the SQL that was sent, so a change of spacing or quoting
// in the real query fails these tests.
constexpr const char* type_query =
    "SELECT table_type FROM `proj`.`data`.INFORMATION_SCHEMA.TABLES WHERE table_name = 'orders' "
    "LIMIT 1";
constexpr const char* count_query = "SELECT COUNT(*) FROM `proj`.`data`.`orders`";

// Returns the SQL of the recorded calls in the order they were made. A call of another operation
// is reported as a failure but its first argument is still listed, so the caller's comparison also
// runs.
std::vector<std::string> queries(const FakeConnection& connection) {
  std::vector<std::string> sql;
  for (const FakeConnection::Call& call : connection.calls()) {
    EXPECT_EQ(call.operation, "query_scalar");
    sql.push_back(call.arguments.at(0));
  }
  return sql;
}

// The queries of a BigQuery connection to project "proj", dataset "data".
const BigQueryTableInspection bigquery{"proj", "data", std::nullopt};

std::unexpected<ConnectionError> http_error(const char* detail) {
  return std::unexpected(ConnectionError{ConnectionError::Http{detail}});
}

// A null answer is a success without a type, while a query that returns no rows is an error.
// Answers that are not strings become their JSON text, so true gives "true" and 42 gives "42".
TEST(ObjectInspection, ObjectTypeFromTheAnswer) {
  struct Row {
    const char* name;
    Answer answer;
    std::optional<std::string> type;
    const char* error;  // "" on success
  };
  const ConnectionError no_rows{ConnectionError::QueryFailed{"query returned no rows"}};
  const Row rows[] = {
      {"view", json("VIEW"), "VIEW", ""},
      {"null_is_no_type", json(nullptr), std::nullopt, ""},
      {"boolean_as_json_text", json(true), "true", ""},
      {"number_as_json_text", json(42), "42", ""},
      {"no_rows", std::unexpected(no_rows), std::nullopt,
       "connection error: query failed: query returned no rows"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeConnection connection;
    connection.answer_scalar(row.answer);
    auto type = resolve_object_type(bigquery, connection, "orders");
    EXPECT_EQ(type ? "" : type.error().to_string(), row.error);
    if (type) {
      EXPECT_EQ(*type, row.type);
    }
    EXPECT_EQ(queries(connection), std::vector<std::string>{type_query});
  }
}

// Strings may hold digits with an optional leading plus. Spaces, a minus sign or a decimal point
// make the count an error.
TEST(ObjectInspection, RowCountFromTheCountAnswer) {
  struct Row {
    const char* name;
    Answer answer;
    std::uint64_t count;
    const char* error;  // "" on success
  };
  // The largest count that fits, 18446744073709551615. The string_overflow row is one higher and
  // must be refused, not wrapped to 0.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The error text depends on the JSON kind: a bad string is quoted back, a negative or floating
  // number is "non-u64", and other kinds are shown as JSON. 4.0 is refused although it is whole,
  // because it is stored as a float.
  const Row rows[] = {
      {"string", json("42"), 42, ""},
      {"string_with_plus", json("+42"), 42, ""},
      {"string_largest", json("18446744073709551615"), max, ""},
      {"unsigned_number", json(42u), 42, ""},
      {"signed_number", json(42), 42, ""},
      {"zero", json(0), 0, ""},
      {"empty_string", json(""), 0, "connection error: COUNT(*) returned ''"},
      {"negative_string", json("-1"), 0, "connection error: COUNT(*) returned '-1'"},
      {"leading_space", json(" 42"), 0, "connection error: COUNT(*) returned ' 42'"},
      {"decimal_string", json("4.0"), 0, "connection error: COUNT(*) returned '4.0'"},
      {"plus_alone", json("+"), 0, "connection error: COUNT(*) returned '+'"},
      {"string_overflow", json("18446744073709551616"), 0,
       "connection error: COUNT(*) returned '18446744073709551616'"},
      {"negative_number", json(-1), 0, "connection error: COUNT(*) returned non-u64"},
      {"float", json(4.5), 0, "connection error: COUNT(*) returned non-u64"},
      {"whole_float", json(4.0), 0, "connection error: COUNT(*) returned non-u64"},
      {"null", json(nullptr), 0, "connection error: COUNT(*) returned unexpected type: null"},
      {"boolean", json(true), 0, "connection error: COUNT(*) returned unexpected type: true"},
      {"object", json{{"n", 1}}, 0,
       "connection error: COUNT(*) returned unexpected type: {\"n\":1}"},
      {"query_fails", http_error("http status: 500"), 0,
       "connection error: http error: http status: 500"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeConnection connection;
    connection.answer_scalar(json("VIEW"));  // views are counted like tables
    connection.answer_scalar(row.answer);
    auto count = fetch_row_count_value(bigquery, connection, "orders");
    EXPECT_EQ(count ? "" : count.error().to_string(), row.error);
    if (count) {
      // Stops the test here if the count is absent, since the lines below dereference it.
      ASSERT_TRUE(count->has_value());
      // The result is unsigned even when the answer was the signed 42 or the string "42", so
      // callers see one number kind.
      EXPECT_TRUE((*count)->is_number_unsigned());
      EXPECT_EQ((*count)->get<std::uint64_t>(), row.count);
    }
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(queries(connection), (std::vector<std::string>{type_query, count_query}));
  }
}

TEST(ObjectInspection, NoCountQueryWithoutAType) {
  struct Row {
    const char* name;
    Answer type_answer;
    const char* error;  // "" when the count is absent
  };
  const Row rows[] = {
      {"no_type", json(nullptr), ""},
      {"type_query_fails", http_error("connection refused"),
       "connection error: http error: connection refused"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeConnection connection;
    connection.answer_scalar(row.type_answer);
    // A count is on offer here, so an absent result comes from the missing type and not from a
    // missing answer.
    connection.answer_scalar(json(5));
    auto count = fetch_row_count_value(bigquery, connection, "orders");
    EXPECT_EQ(count ? "" : count.error().to_string(), row.error);
    if (count) {
      EXPECT_FALSE(count->has_value());
    }
    // Only the type query may be sent, both for a null type and for a failed type query.
    EXPECT_EQ(queries(connection), std::vector<std::string>{type_query});
  }
}

}  // namespace
}  // namespace vesk::runtime::inspect
