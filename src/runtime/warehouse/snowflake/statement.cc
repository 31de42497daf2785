/*
 * Builds the JSON body of a statement request from the SQL and the connection's settings, and
 * reads the text of an answer into a StatementResponse. Reading goes from the outside in:
 * read_statement_response passes read_response to the JSON reader, and each member goes to its own
 * reader, down to single cells. An error at any of these levels fails the whole read. The
 * predicates at the end judge an answer already read, and still_running comes first, since the
 * others assume a finished statement.
 */
#include "runtime/warehouse/snowflake/statement.h"

#include <algorithm>
#include <utility>

#include "platform/json/json_reader.h"
#include "platform/json/json_value.h"
#include "platform/text/blank.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/value.h"
#include "runtime/warehouse/snowflake/identifier.h"

namespace vesk::runtime::warehouse::snowflake {
namespace {

namespace yaml = platform::yaml;
using yaml::Read;
using yaml::Value;

using Row = std::vector<nlohmann::json>;

Read<Row> read_row(const Value& value) { return yaml::read_list(value, platform::json::to_value); }

Read<std::vector<Row>> read_rows(const Value& value) { return yaml::read_list(value, read_row); }

Read<std::string> read_column(const Value& value) {
  std::string name;
  // A column without a "name" fails the read, so a column's place in the list stays its place in
  // "rowType".
  auto status =
      yaml::read_record(value, "struct RowType", {yaml::required("name", name, yaml::read_string)});
  if (!status) return std::unexpected(std::move(status.error()));
  return name;
}

// Only how many partitions there are matters; what each one says of itself is not read.
Read<std::size_t> count_items(const Value& value) {
  if (!value.is_sequence()) return std::unexpected(value.invalid_type("a sequence"));
  return value.size();
}

Read<ResultMetadata> read_metadata(const Value& value) {
  ResultMetadata metadata;
  std::optional<std::vector<std::string>> columns;
  std::optional<std::size_t> partitions;
  auto status = yaml::read_record(
      value, "struct ResultSetMetaData",
      {
          yaml::optional("rowType", columns,
                         [](const Value& v) { return yaml::read_list(v, read_column); }),
          yaml::optional("partitionInfo", partitions, count_items),
      });
  if (!status) return std::unexpected(std::move(status.error()));
  // Absent members become no columns and zero partitions, so callers cannot tell absent from
  // empty.
  metadata.columns = std::move(columns).value_or(std::vector<std::string>{});
  metadata.partitions = partitions.value_or(0);
  return metadata;
}

Read<StatementResponse> read_response(const Value& value) {
  StatementResponse response;
  auto status = yaml::read_record(
      value, "struct StatementResponse",
      {
          yaml::optional("data", response.data, read_rows),
          yaml::optional("message", response.message, yaml::read_string),
          yaml::optional("code", response.code, yaml::read_string),
          yaml::optional("statementHandle", response.statement_handle, yaml::read_string),
          yaml::optional("resultSetMetaData", response.metadata, read_metadata),
      });
  if (!status) return std::unexpected(std::move(status.error()));
  // With the handle gone is_result_set is false, so such an answer needs a code to account for its
  // statement.
  if (response.statement_handle && platform::text::is_blank(*response.statement_handle)) {
    response.statement_handle.reset();
  }
  return response;
}

}  // namespace

std::uint32_t statement_timeout(std::chrono::nanoseconds left) {
  const auto secs = std::chrono::ceil<std::chrono::seconds>(left).count();
  // Clamped before the cast: -5 s gives 1, whereas casting first would wrap it to a huge count.
  // 1.2 s gives 2.
  return static_cast<std::uint32_t>(
      std::clamp<std::chrono::seconds::rep>(secs, 1, longest_statement_timeout));
}

std::expected<nlohmann::ordered_json, ConnectionError> build_statement_request(
    const SnowflakeConfig& config, std::string sql, std::optional<std::uint32_t> timeout,
    bool utc_session) {
  // The ordered type keeps members as inserted; plain json would sort them by key.
  nlohmann::ordered_json request;
  request["statement"] = std::move(sql);
  if (timeout) request["timeout"] = *timeout;
  // The service matches these case-sensitively, with the names as SHOW lists them.
  const std::pair<const char*, const std::string*> names[] = {
      {"database", &config.database},
      {"schema", &config.schema},
      {"warehouse", &config.warehouse},
      {"role", config.role ? &*config.role : nullptr},
  };
  for (const auto& [key, written] : names) {
    // Only an unset role is null here; it is left out, not sent empty.
    if (written == nullptr) continue;
    auto name = resolve_name(*written, key);
    if (!name) return std::unexpected(std::move(name.error()));
    request[key] = std::move(*name);
  }
  // The outer braces hold one key and value pair, which the library turns into an object.
  if (utc_session) request["parameters"] = {{"TIMEZONE", "UTC"}};
  return request;
}

std::expected<StatementResponse, platform::json::Error> read_statement_response(
    std::string_view text) {
  return platform::json::read_text(text, read_response);
}

bool still_running(const StatementAnswer& answer) {
  // An absent code equals no text, so a 200 without one counts as finished.
  return answer.status == 202 || answer.body.code == code_running;
}

bool is_result_set(const StatementResponse& answer) {
  return answer.statement_handle && answer.metadata;
}

bool accounts_for_statement(const StatementResponse& answer) {
  // code_running passes here too, so this proves nothing about a statement still running.
  return answer.code || is_result_set(answer);
}

}  // namespace vesk::runtime::warehouse::snowflake
