/*
 * Turns the JSON bodies of the dbt Cloud job and run listings into records. Each public function
 * hands the body to the JSON reader together with read_jobs or read_runs, which read the items one
 * by one and share extra_pagination for the counts. The JSON arrives as yaml::Value, so the record
 * helpers used for YAML serve here too.
 */
#include "runtime/dbt/cloud/api_records.h"

#include <optional>
#include <utility>

#include "platform/json/json_reader.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/value.h"

namespace vesk::runtime::dbt::cloud {
namespace {

namespace yaml = platform::yaml;

// Both counts are required once a pagination is given; every_page compares total_count with the
// items read so far to decide whether to ask for another page.
yaml::Read<Pagination> read_pagination(const yaml::Value& value) {
  Pagination pagination;
  auto status =
      yaml::read_record(value, "struct Pagination",
                        {
                            yaml::required("count", pagination.count, yaml::read_u64),
                            yaml::required("total_count", pagination.total_count, yaml::read_u64),
                        });
  if (!status) return std::unexpected(std::move(status.error()));
  return pagination;
}

// The pagination of a list answer's "extra", read into `target`.
yaml::Field extra_pagination(std::optional<Pagination>& target) {
  // The lambda holds a reference to `target`, so the response it belongs to must outlive the
  // read_record call that uses this field.
  return yaml::custom_field(
      "extra", yaml::Presence::optional, [&target](const yaml::Value& extra) -> yaml::Status {
        // An "extra" without "pagination" leaves `target` empty, which every_page takes as the end
        // of the listing.
        return yaml::read_record(extra, "struct Extra",
                                 {yaml::optional("pagination", target, read_pagination)});
      });
}

// The id is required because every_page recognises repeated items by it.
yaml::Read<JobData> read_job(const yaml::Value& value) {
  JobData job;
  auto status = yaml::read_record(
      value, "struct JobData",
      {
          yaml::required("id", job.id, yaml::read_i64),
          yaml::defaulted("execute_steps", job.execute_steps, yaml::read_string_list),
      });
  if (!status) return std::unexpected(std::move(status.error()));
  return job;
}

// An answer without "data" is an error, while an empty list is a page without items.
yaml::Read<JobsResponse> read_jobs(const yaml::Value& value) {
  JobsResponse response;
  auto status = yaml::read_record(
      value, "struct JobsResponse",
      {yaml::required("data", response.data,
                      [](const yaml::Value& list) { return yaml::read_list(list, read_job); }),
       extra_pagination(response.pagination)});
  if (!status) return std::unexpected(std::move(status.error()));
  return response;
}

// When "job_id" or "status_humanized" is absent, the field keeps the default RunData gives it.
yaml::Read<RunData> read_run(const yaml::Value& value) {
  RunData run;
  auto status = yaml::read_record(
      value, "struct RunData",
      {
          yaml::required("id", run.id, yaml::read_i64),
          yaml::defaulted("job_id", run.job_id, yaml::read_i64),
          yaml::defaulted("status_humanized", run.status_humanized, yaml::read_string),
      });
  if (!status) return std::unexpected(std::move(status.error()));
  return run;
}

// every_page is a template over both response types, so `data` and `pagination` must keep the same
// names in each.
yaml::Read<RunsResponse> read_runs(const yaml::Value& value) {
  RunsResponse response;
  auto status = yaml::read_record(
      value, "struct RunsResponse",
      {yaml::required("data", response.data,
                      [](const yaml::Value& list) { return yaml::read_list(list, read_run); }),
       extra_pagination(response.pagination)});
  if (!status) return std::unexpected(std::move(status.error()));
  return response;
}

}  // namespace

// Malformed JSON and a wrong shape both come back as the same error type.
std::expected<JobsResponse, platform::json::Error> parse_jobs_response(std::string_view body) {
  return platform::json::read_text(body, read_jobs);
}

std::expected<RunsResponse, platform::json::Error> parse_runs_response(std::string_view body) {
  return platform::json::read_text(body, read_runs);
}

}  // namespace vesk::runtime::dbt::cloud
