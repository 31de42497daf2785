/*
 * Checks both ends of a BigQuery load job: the request that starts it and the reading of the
 * answer. The request side covers the JSON configuration and the multipart body that carries this
 * kind of metadata ahead of the row bytes. The answer side separates a job that reports an error
 * result from an answer that cannot be read at all. Expected texts are compared exactly, so key
 * order, line ends and error columns count too.
 */
#include "runtime/warehouse/bigquery/load_job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "runtime/warehouse/table_column.h"

namespace vesk::runtime::warehouse::bigquery {
namespace {

// The columns of a made-up table, in an order that no sorting gives.
constexpr TableColumn made_up_columns[] = {{"run_id", ColumnType::text},
                                           {"ended_at", ColumnType::timestamp},
                                           {"attempts", ColumnType::integer},
                                           {"day", ColumnType::date},
                                           {"note", ColumnType::text}};

TEST(LoadJob, ConfigurationNamesTheConfiguredProject) {
  // The dataset and the execution project differ from what the job must name: the destination
  // takes its dataset from the argument "logs" and its project from `project`, so neither
  // "ignored" nor "runner" may appear in the text.
  const BigQueryConfig config{.project = "data-proj",
                              .dataset = "ignored",
                              .keyfile = std::nullopt,
                              .execution_project = "runner",
                              .timeout = std::nullopt};
  const TableColumn columns[] = {{"id", ColumnType::text}};
  auto text =
      load_configuration(config, "logs", "_staging_sync_logs", columns, std::chrono::seconds(90));
  ASSERT_TRUE(text) << text.error();
  // The timeout is sent in milliseconds and as a JSON string, so 90 seconds becomes "90000".
  EXPECT_EQ(*text,
            R"({"configuration":{"jobTimeoutMs":"90000",)"
            R"("load":{"destinationTable":{"datasetId":"logs",)"
            R"("projectId":"data-proj","tableId":"_staging_sync_logs"},)"
            R"("schema":{"fields":[{"mode":"NULLABLE","name":"id","type":"STRING"}]},)"
            R"("sourceFormat":"NEWLINE_DELIMITED_JSON","writeDisposition":"WRITE_TRUNCATE"}}})");
}

// The staging table is laid out by the columns alone, in their order and with the type of each,
// and nothing is left to BigQuery's detection from the rows, which would order the columns by
// name and type a column that is null in every row as STRING.
TEST(LoadJob, ConfigurationLaysOutTheTableAsItsColumnsSay) {
  const BigQueryConfig config{.project = "p",
                              .dataset = "d",
                              .keyfile = std::nullopt,
                              .execution_project = std::nullopt,
                              .timeout = std::nullopt};
  auto text = load_configuration(config, "d", "t", made_up_columns, std::chrono::seconds(1));
  ASSERT_TRUE(text) << text.error();
  const auto load = nlohmann::json::parse(*text).at("configuration").at("load");
  EXPECT_FALSE(load.contains("autodetect"));
  // Comparing parsed JSON ignores the order of keys inside an object but not the order of array
  // elements, so this still fails if the columns are rearranged.
  EXPECT_EQ(load.at("schema"), nlohmann::json::parse(R"({"fields": [
      {"mode": "NULLABLE", "name": "run_id", "type": "STRING"},
      {"mode": "NULLABLE", "name": "ended_at", "type": "TIMESTAMP"},
      {"mode": "NULLABLE", "name": "attempts", "type": "INT64"},
      {"mode": "NULLABLE", "name": "day", "type": "DATE"},
      {"mode": "NULLABLE", "name": "note", "type": "STRING"}]})"));
}

TEST(LoadJob, BoundaryAndBody) {
  // The number is written in lowercase hexadecimal without padding, which is why 255 gives just
  // "ff".
  EXPECT_EQ(multipart_boundary(0x17b2f3c4d5e6f708ULL), "vesk_boundary_17b2f3c4d5e6f708");
  EXPECT_EQ(multipart_boundary(255), "vesk_boundary_ff");
  // The explicit lengths 6 and 120 keep the zero byte, at which a string built from a bare literal
  // would end. The payload's own line ends, one bare "\n" and one "\r\n", must come through
  // unchanged, with the closing delimiter starting on a fresh "\r\n" after them.
  EXPECT_EQ(multipart_body("B", "{}", std::string("a\nb\r\n\0", 6)),
            std::string("--B\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n{}"
                        "\r\n--B\r\nContent-Type: application/octet-stream\r\n\r\na\nb\r\n\0"
                        "\r\n--B--\r\n",
                        120));
}

TEST(LoadJob, ErrorResultOfTheAnswer) {
  struct Row {
    const char* name;
    const char* answer;
    const char* outcome;  // "" without an error result
  };
  // Only `errorResult` counts as a failed job; entries in `errors` alone do not. In the positional
  // row the outer array stands for the answer and the inner one for its status, whose first
  // element is the error result. Columns count from 1: column 42 is the brace that closes the
  // object lacking `message`, and column 18 is the opening quote of the second `status` key.
  const Row rows[] = {
      {"empty", "{}", ""},
      {"null_status", R"({"status": null})", ""},
      {"only_errors", R"({"status": {"state": "DONE", "errors": [{"message": "warning"}]}})", ""},
      {"error_result", R"({"status": {"errorResult": {"message": "x", "reason": "invalid"}}})",
       "error: x"},
      {"positional", R"([[{"message": "y"}]])", "error: y"},
      {"error_result_without_message", R"({"status": {"errorResult": {"reason": "r"}}})",
       "missing field `message` at line 1 column 42"},
      {"status_twice", R"({"status": null, "status": null})",
       "duplicate field `status` at line 1 column 18"},
      {"not_json", "<html>",
       "syntax error while parsing value - invalid literal at line 1 column 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto error = read_load_job_response(row.answer);
    // The result has two layers: the outer one fails when the answer cannot be read, the inner one
    // is empty when the job reported no error. The "error: " prefix keeps a reported job error
    // apart from a reading failure in the same column.
    EXPECT_EQ(error ? (*error ? "error: " + **error : "") : error.error().to_string(), row.outcome);
  }
}

}  // namespace
}  // namespace vesk::runtime::warehouse::bigquery
