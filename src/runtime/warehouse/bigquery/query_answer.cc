/*
 * Turns a parsed query answer into a scalar, a list of row objects or the verdict on a DML
 * statement. Each public function runs read_answer with the reader for just the members it needs,
 * then works on plain C++ values. The readers nest as the answer does, rows over cells and a
 * schema over fields, and an error in an inner one fails the whole read. Nothing here looks at
 * "jobComplete", so a caller must first know that the job has finished: a running query's answer
 * without rows would read as an empty result.
 */
#include "runtime/warehouse/bigquery/query_answer.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/json/json_value.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/value.h"

namespace vesk::runtime::warehouse::bigquery {
namespace {

namespace yaml = platform::yaml;
using yaml::Read;
using yaml::Value;

using Cells = std::vector<nlohmann::json>;
using Rows = std::vector<Cells>;

Read<nlohmann::json> read_cell(const Value& value) {
  nlohmann::json cell;
  // A SQL NULL is a "v" that holds null; it is kept as a JSON null so that the cells after it keep
  // their positions.
  auto status = yaml::read_record(value, "struct Cell",
                                  {yaml::required("v", cell, platform::json::to_value)});
  if (!status) return std::unexpected(std::move(status.error()));
  return cell;
}

Read<Cells> read_row(const Value& value) {
  Cells cells;
  auto status = yaml::read_record(
      value, "struct Row",
      {yaml::required("f", cells, [](const Value& v) { return yaml::read_list(v, read_cell); })});
  if (!status) return std::unexpected(std::move(status.error()));
  return cells;
}

Read<Rows> read_rows(const Value& value) { return yaml::read_list(value, read_row); }

Read<std::string> read_field(const Value& value) {
  std::string name;
  auto status =
      yaml::read_record(value, "struct Field", {yaml::required("name", name, yaml::read_string)});
  if (!status) return std::unexpected(std::move(status.error()));
  return name;
}

Read<std::vector<std::string>> read_schema(const Value& value) {
  std::vector<std::string> names;
  auto status = yaml::read_record(value, "struct Schema",
                                  {yaml::required("fields", names, [](const Value& v) {
                                    return yaml::read_list(v, read_field);
                                  })});
  if (!status) return std::unexpected(std::move(status.error()));
  return names;
}

// Has no columns because a scalar needs none: a "schema" of an unexpected shape is ignored here,
// while it fails a read of RowsAnswer.
struct ScalarAnswer {
  std::optional<Rows> rows;
};

Read<ScalarAnswer> read_scalar_answer(const Value& value) {
  ScalarAnswer answer;
  auto status = yaml::read_record(value, "struct QueryResponse",
                                  {yaml::optional("rows", answer.rows, read_rows)});
  if (!status) return std::unexpected(std::move(status.error()));
  return answer;
}

// The two lists are matched by position later: columns[i] names cell i of each row.
struct RowsAnswer {
  std::optional<std::vector<std::string>> columns;
  std::optional<Rows> rows;
};

Read<RowsAnswer> read_rows_answer(const Value& value) {
  RowsAnswer answer;
  auto status = yaml::read_record(value, "struct QueryResponse",
                                  {
                                      yaml::optional("schema", answer.columns, read_schema),
                                      yaml::optional("rows", answer.rows, read_rows),
                                  });
  if (!status) return std::unexpected(std::move(status.error()));
  return answer;
}

Read<std::string> read_dml_error(const Value& value) {
  std::string message;
  auto status = yaml::read_record(value, "struct DmlError",
                                  {yaml::required("message", message, yaml::read_string)});
  if (!status) return std::unexpected(std::move(status.error()));
  return message;
}

Read<std::vector<std::string>> read_dml_answer(const Value& value) {
  std::optional<std::vector<std::string>> errors;
  auto status = yaml::read_record(value, "struct DmlResponse",
                                  {yaml::optional("errors", errors, [](const Value& v) {
                                    return yaml::read_list(v, read_dml_error);
                                  })});
  if (!status) return std::unexpected(std::move(status.error()));
  // Absent and empty "errors" both become an empty list, which leaves check_dml_response a single
  // test for success.
  return errors.value_or(std::vector<std::string>{});
}

// The record `reader` reads from the answer; a reader's error is Http with its description.
template <class F>
auto read_answer(const nlohmann::json& answer, F reader)
    -> std::expected<typename std::invoke_result_t<F&, const Value&>::value_type, ConnectionError> {
  // The record keeps the type that `reader` yields, while its error becomes a ConnectionError, so
  // the public functions can return that error as it is.
  auto record = platform::json::read_value(answer, reader);
  if (!record) {
    return std::unexpected(ConnectionError{ConnectionError::Http{record.error().to_string()}});
  }
  return std::move(*record);
}

ConnectionError query_failed(std::string detail) {
  return ConnectionError{ConnectionError::QueryFailed{std::move(detail)}};
}

}  // namespace

std::expected<nlohmann::json, ConnectionError> extract_scalar_from_query_response(
    const nlohmann::json& answer) {
  auto read = read_answer(answer, read_scalar_answer);
  if (!read) return std::unexpected(std::move(read.error()));
  // The order of the tests matters, because front() on an empty vector is undefined: first the
  // list of rows, then the first row's cells. A first cell that is null passes and is returned as
  // null.
  if (!read->rows || read->rows->empty() || read->rows->front().empty()) {
    return std::unexpected(query_failed("query returned no rows"));
  }
  return std::move(read->rows->front().front());
}

std::expected<std::vector<nlohmann::json>, ConnectionError> extract_rows_from_query_response(
    const nlohmann::json& answer) {
  auto read = read_answer(answer, read_rows_answer);
  if (!read) return std::unexpected(std::move(read.error()));
  const std::vector<std::string> columns = read->columns.value_or(std::vector<std::string>{});
  std::vector<nlohmann::json> objects;
  if (!read->rows) return objects;
  objects.reserve(read->rows->size());
  for (Cells& cells : *read->rows) {
    // A default json value is null, so the explicit object is what makes a row without named
    // columns come out as {}.
    nlohmann::json object = nlohmann::json::object();
    // Columns a, b, a with cells "1", "2", "3" give {"a": "3", "b": "2"}; with the one cell "1"
    // they give {"a": "1"}, and no null is filled in for b.
    for (std::size_t i = 0; i < columns.size() && i < cells.size(); ++i) {
      object[columns[i]] = std::move(cells[i]);
    }
    objects.push_back(std::move(object));
  }
  return objects;
}

std::expected<void, ConnectionError> check_dml_response(const nlohmann::json& answer) {
  auto errors = read_answer(answer, read_dml_answer);
  if (!errors) return std::unexpected(std::move(errors.error()));
  if (errors->empty()) return {};
  return std::unexpected(query_failed(fmt::format("execute_sql error: {}", errors->front())));
}

}  // namespace vesk::runtime::warehouse::bigquery
