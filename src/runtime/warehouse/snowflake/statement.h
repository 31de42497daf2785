#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_error.h"
#include "runtime/warehouse/connection_error.h"
#include "runtime/warehouse/snowflake/snowflake_config.h"

namespace vesk::runtime::warehouse::snowflake {

// What a statement request and its answer hold.

// The code of an answer whose statement has finished successfully.
inline constexpr std::string_view code_success = "090001";
// The code of an answer whose statement still runs: its handle is to be polled.
inline constexpr std::string_view code_running = "333334";

// The body of a statement request, members in order: "statement", "timeout" (the timeout's whole
// seconds, only when set and below 2^32), "database", "schema", "warehouse", "role" (only when
// set), each of the four the configured name resolved (resolve_name: `analytics` goes as
// ANALYTICS, `"Mixed"` as Mixed), and with `utc_session` "parameters" {"TIMEZONE": "UTC"}, so
// that values without a zone are read as UTC whatever the account's default zone. Fails with the
// QueryFailed of resolve_name for the first setting that is not one name.
std::expected<nlohmann::ordered_json, ConnectionError> build_statement_request(
    const SnowflakeConfig& config, std::string sql, bool utc_session);

// The whole seconds of `timeout` when it is set and they fit 32 bits, else none.
std::optional<std::uint32_t> timeout_secs(const std::optional<duration::Duration>& timeout);

// What is read of a result's "resultSetMetaData".
struct ResultMetadata {
  std::vector<std::string> columns;  // "rowType": each column's "name", in order
  std::size_t partitions = 0;        // the length of "partitionInfo"
};

// An answer of the service, every member optional (absent or null).
struct StatementResponse {
  std::optional<std::vector<std::vector<nlohmann::json>>> data;  // rows of values as received
  std::optional<std::string> message;
  std::optional<std::string> code;
  std::optional<std::string> statement_handle;  // "statementHandle": what a poll asks about
  std::optional<ResultMetadata> metadata;       // "resultSetMetaData"
};

// Reads an answer from its text: members the record does not name are ignored, a member given
// twice is "duplicate field `{}`"; the array form [data, message, code, statementHandle,
// resultSetMetaData] is accepted, its last members may be left out.
std::expected<StatementResponse, platform::json::Error> read_statement_response(
    std::string_view text);

}  // namespace vesk::runtime::warehouse::snowflake
