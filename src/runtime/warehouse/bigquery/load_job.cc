/*
 * Builds the two parts of a load request and reads its answer. load_configuration renders the job
 * as JSON, and multipart_body joins that text and the file's bytes around a boundary, which the
 * request's own content type must name too. The answer goes to read_load_job_response, whose
 * nested readers each take one level of the record and hand the error message up. No state is kept
 * between calls.
 */
#include "runtime/warehouse/bigquery/load_job.h"

#include <fmt/format.h>

#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/value.h"
#include "runtime/warehouse/bigquery/query_request.h"

namespace vesk::runtime::warehouse::bigquery {
namespace {

namespace yaml = platform::yaml;
using yaml::Read;
using yaml::Value;
using ErrorMessage = std::optional<std::string>;

// The message is required, so an "errorResult" without one is a read error and is not mistaken for
// a load without errors.
Read<std::string> read_load_job_error(const Value& value) {
  std::string message;
  auto status = yaml::read_record(value, "struct LoadJobError",
                                  {yaml::required("message", message, yaml::read_string)});
  if (!status) return std::unexpected(std::move(status.error()));
  return message;
}

Read<ErrorMessage> read_load_job_status(const Value& value) {
  ErrorMessage error;
  auto status = yaml::read_record(value, "struct LoadJobStatus",
                                  {yaml::optional("errorResult", error, read_load_job_error)});
  if (!status) return std::unexpected(std::move(status.error()));
  return error;
}

Read<ErrorMessage> read_load_job(const Value& value) {
  // The outer optional is empty when "status" is absent or null, the inner one when a status has
  // no "errorResult". Both end as no message.
  std::optional<ErrorMessage> job_status;
  auto status = yaml::read_record(value, "struct LoadJobResponse",
                                  {yaml::optional("status", job_status, read_load_job_status)});
  if (!status) return std::unexpected(std::move(status.error()));
  return job_status ? std::move(*job_status) : ErrorMessage{};
}

// The BigQuery type of the values of a column of `type`, the one its target table declares.
std::string_view bigquery_type(ColumnType type) {
  // A type added to ColumnType needs its own case, since whatever leaves the switch is declared as
  // DATE.
  switch (type) {
    case ColumnType::text:
      return "STRING";
    case ColumnType::timestamp:
      return "TIMESTAMP";
    case ColumnType::integer:
      return "INT64";
    case ColumnType::date:
      break;
  }
  return "DATE";
}

}  // namespace

std::expected<std::string, std::string> load_configuration(const BigQueryConfig& config,
                                                           const std::string& dataset,
                                                           const std::string& table,
                                                           std::span<const TableColumn> columns,
                                                           std::chrono::nanoseconds left) {
  nlohmann::json fields = nlohmann::json::array();
  for (const TableColumn& column : columns) {
    // Every column may be null: a lock wait has no exit code, and an evaluation may have no
    // condition type.
    fields.push_back(
        {{"mode", "NULLABLE"}, {"name", column.name}, {"type", bigquery_type(column.type)}});
  }
  // A brace list becomes a JSON object only while each of its items is a pair that starts with a
  // text; one item of another form would turn the whole list into an array. WRITE_TRUNCATE
  // replaces the table's rows, so loading the same file again does not double them.
  const nlohmann::json load = {
      {"configuration",
       {{"jobTimeoutMs", job_timeout_ms(left)},
        {"load",
         {{"destinationTable",
           {{"datasetId", dataset}, {"projectId", config.project}, {"tableId", table}}},
          {"schema", {{"fields", std::move(fields)}}},
          {"sourceFormat", "NEWLINE_DELIMITED_JSON"},
          {"writeDisposition", "WRITE_TRUNCATE"}}}}}};
  auto text = platform::json::write_compact(load);
  if (!text) return std::unexpected(text.error().to_string());
  return std::move(*text);
}

std::string multipart_boundary(std::uint64_t epoch_nanos) {
  // For example, 255 gives "vesk_boundary_ff".
  return fmt::format("vesk_boundary_{:x}", epoch_nanos);
}

std::string multipart_body(std::string_view boundary, std::string_view configuration,
                           std::string_view file) {
  std::string body;
  // The fixed text around the three boundary lines is 109 bytes, so this covers the whole body and
  // the file is appended without a reallocation.
  body.reserve(file.size() + configuration.size() + 4 * boundary.size() + 128);
  body += fmt::format("--{}\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n", boundary);
  body += configuration;
  body += fmt::format("\r\n--{}\r\nContent-Type: application/octet-stream\r\n\r\n", boundary);
  body += file;
  // The CRLF before a boundary line belongs to the delimiter, not to the part, so the file gains
  // no line end of its own.
  body += fmt::format("\r\n--{}--\r\n", boundary);
  return body;
}

std::expected<std::optional<std::string>, platform::json::Error> read_load_job_response(
    std::string_view text) {
  return platform::json::read_text(text, read_load_job);
}

}  // namespace vesk::runtime::warehouse::bigquery
