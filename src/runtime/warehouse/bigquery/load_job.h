#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/json/json_error.h"
#include "runtime/warehouse/bigquery/bigquery_config.h"
#include "runtime/warehouse/table_column.h"

namespace vesk::runtime::warehouse::bigquery {

// A JSON-lines load: one multipart upload that creates a load job, and the job's answer.

// The configuration of a load of `columns` with `left` of the operation's time, as compact JSON,
// members by key: {"configuration": {"jobTimeoutMs": job_timeout_ms of `left` (query_request.h),
// "load": {"destinationTable": {"datasetId", "projectId" (the configured project, never the
// execution project), "tableId"}, "schema": {"fields": [{"mode": "NULLABLE", "name", "type"},
// ...]}, "sourceFormat": "NEWLINE_DELIMITED_JSON", "writeDisposition": "WRITE_TRUNCATE"}}}, one
// field per column in the order of `columns`, its type STRING, TIMESTAMP, INT64 or DATE. The
// table is laid out by that schema alone, nothing detected from the rows, so that one file's rows
// (a column null in every row, members written in name order) never change its columns' order or
// types. Fails only for a text that is not UTF-8, with the writer's message.
std::expected<std::string, std::string> load_configuration(const BigQueryConfig& config,
                                                           const std::string& dataset,
                                                           const std::string& table,
                                                           std::span<const TableColumn> columns,
                                                           std::chrono::nanoseconds left);

// "vesk_boundary_" followed by `epoch_nanos` in lower-case hexadecimal without leading zeros.
std::string multipart_boundary(std::uint64_t epoch_nanos);

// The upload body, "multipart/related": the configuration part
// ("Content-Type: application/json; charset=UTF-8") and the file part
// ("Content-Type: application/octet-stream", its bytes unchanged), with CRLF line ends, nothing
// before the first boundary line and nothing after the closing one.
std::string multipart_body(std::string_view boundary, std::string_view configuration,
                           std::string_view file);

// The message of the "errorResult" in the "status" of the upload's answer, or none when it has
// none ({}, a null status, a status with only "errors" included). Read straight from the text, so
// a member given twice is "duplicate field `{}`"; records "struct LoadJobResponse", "struct
// LoadJobStatus", "struct LoadJobError" (whose "message" is required).
std::expected<std::optional<std::string>, platform::json::Error> read_load_job_response(
    std::string_view text);

}  // namespace vesk::runtime::warehouse::bigquery
