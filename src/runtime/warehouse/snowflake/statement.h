#pragma once

#include <chrono>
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

// The body of a statement request, members in order: "statement", "timeout" (`timeout`, only when
// given), "database", "schema", "warehouse", "role" (only when set), each of the four the
// configured name resolved (resolve_name: `analytics` goes as ANALYTICS, `"Mixed"` as Mixed), and
// with `utc_session` "parameters" {"TIMEZONE": "UTC"}, so that values without a zone are read as
// UTC whatever the account's default zone. Fails with the QueryFailed of resolve_name for the
// first setting that is not one name.
std::expected<nlohmann::ordered_json, ConnectionError> build_statement_request(
    const SnowflakeConfig& config, std::string sql, std::optional<std::uint32_t> timeout,
    bool utc_session);

// The longest statement timeout the service takes, a week, in seconds.
inline constexpr std::uint32_t longest_statement_timeout = 604800;

// The statement timeout that ends a statement when `left`, the time left to its caller, has run
// out: whole seconds rounded up (so that the service never ends it before its caller gives up), at
// least 1 (the service reads 0 as its longest timeout), and at most longest_statement_timeout
// however long the time left.
std::uint32_t statement_timeout(std::chrono::nanoseconds left);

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
  // "statementHandle": what a poll asks about; never empty or only white space, which names no
  // statement and is read as absent.
  std::optional<std::string> statement_handle;
  std::optional<ResultMetadata> metadata;  // "resultSetMetaData"
};

// Reads an answer from its text: members the record does not name are ignored, a member given
// twice is "duplicate field `{}`"; the array form [data, message, code, statementHandle,
// resultSetMetaData] is accepted, its last members may be left out. A "statementHandle" that is
// empty or only white space (platform::text::is_blank) is read as absent, so that no request is
// ever addressed to it.
std::expected<StatementResponse, platform::json::Error> read_statement_response(
    std::string_view text);

// An answer of the service to a request about a statement: the HTTP status it came with and its
// body.
struct StatementAnswer {
  long status = 0;
  StatementResponse body;
};

// A statement that has finished successfully, as its final answer shows it: the answer accounts
// for the statement (accounts_for_statement) and its code is code_success or absent (a result
// set). A type of its own, apart from StatementAnswer, so that rows are read only from a
// statement whose outcome was judged, never from an answer as it came.
struct StatementResult {
  long status = 0;  // the HTTP status of the final answer
  StatementResponse body;
};

// Whether the answer says that its statement still runs: a 202 (the service accepted the
// statement and has not finished it, whatever its body says) or a code_running.
bool still_running(const StatementAnswer& answer);

// Whether `answer` is a result set: the service's account of a finished statement that names the
// statement and carries the result's metadata. Such an answer without a "code" is read as a
// success; `{}`, or rows alone, is no account of any statement.
bool is_result_set(const StatementResponse& answer);

// Whether a finished answer accounts for its statement: it has a code (the statement's outcome,
// success or failure), or it is a result set.
bool accounts_for_statement(const StatementResponse& answer);

}  // namespace vesk::runtime::warehouse::snowflake
