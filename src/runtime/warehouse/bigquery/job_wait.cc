#include "runtime/warehouse/bigquery/job_wait.h"

#include <fmt/format.h>

#include <utility>

#include "platform/http/url_encoding.h"
#include "platform/json/json_value.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/value.h"
#include "runtime/warehouse/bigquery/endpoints.h"
#include "runtime/warehouse/poll_until_finished.h"

namespace vesk::runtime::warehouse::bigquery {
namespace {

namespace http = platform::http;
namespace yaml = platform::yaml;
using yaml::Read;
using yaml::Value;

Read<JobReference> read_job_reference(const Value& value) {
  JobReference job;
  auto status =
      yaml::read_record(value, "struct JobReference",
                        {
                            yaml::required("projectId", job.project_id, yaml::read_string),
                            yaml::required("jobId", job.job_id, yaml::read_string),
                            yaml::optional("location", job.location, yaml::read_string),
                        });
  if (!status) return std::unexpected(std::move(status.error()));
  return job;
}

// What a poll reads of the job: its state, and the message of its error result when it has one.
struct JobStatus {
  std::string state;
  std::optional<std::string> error;
};

Read<std::string> read_error_message(const Value& value) {
  std::string message;
  auto status = yaml::read_record(value, "struct ErrorProto",
                                  {yaml::required("message", message, yaml::read_string)});
  if (!status) return std::unexpected(std::move(status.error()));
  return message;
}

Read<JobStatus> read_status(const Value& value) {
  JobStatus job;
  auto status = yaml::read_record(value, "struct JobStatus",
                                  {
                                      yaml::required("state", job.state, yaml::read_string),
                                      yaml::optional("errorResult", job.error, read_error_message),
                                  });
  if (!status) return std::unexpected(std::move(status.error()));
  return job;
}

Read<JobStatus> read_job(const Value& value) {
  JobStatus job;
  auto status =
      yaml::read_record(value, "struct Job", {yaml::required("status", job, read_status)});
  if (!status) return std::unexpected(std::move(status.error()));
  return job;
}

ConnectionError reader_error(const platform::json::Error& error) {
  return ConnectionError{ConnectionError::Http{error.to_string()}};
}

bool unfinished(const nlohmann::json& answer) {
  if (!answer.is_object()) return false;
  const auto complete = answer.find("jobComplete");
  if (complete != answer.end() && complete->is_boolean() && !complete->get<bool>()) return true;
  const auto status = answer.find("status");
  if (status == answer.end() || !status->is_object()) return false;
  const auto state = status->find("state");
  return state != status->end() && state->is_string() && state->get<std::string>() != "DONE";
}

// "{root}/bigquery/v2/projects/{project}/jobs/{job}{suffix}", with the job's location.
std::string job_resource_url(const JobReference& job, std::string_view suffix) {
  std::string url = fmt::format("{}/bigquery/v2/projects/{}/jobs/{}{}", bigquery_api_root,
                                job.project_id, http::percent_encode(job.job_id), suffix);
  if (job.location) url += "?location=" + http::percent_encode(*job.location);
  return url;
}

// "{id}", with " in {location}" when the job names one.
std::string described(const JobReference& job) {
  if (!job.location) return job.job_id;
  return fmt::format("{} in {}", job.job_id, *job.location);
}

}  // namespace

std::expected<std::optional<JobReference>, ConnectionError> unfinished_job(
    const nlohmann::json& answer) {
  if (!unfinished(answer)) return std::optional<JobReference>{};
  auto job = job_of(answer, "the job has not finished and its answer names no job to wait for");
  if (!job) return std::unexpected(std::move(job.error()));
  return std::optional<JobReference>(std::move(*job));
}

std::expected<JobReference, ConnectionError> job_of(const nlohmann::json& answer,
                                                    std::string_view missing) {
  const auto reference = answer.is_object() ? answer.find("jobReference") : answer.end();
  if (reference == answer.end() || reference->is_null()) {
    return std::unexpected(ConnectionError{ConnectionError::QueryFailed{std::string(missing)}});
  }
  auto job = platform::json::read_value(*reference, read_job_reference);
  if (!job) return std::unexpected(reader_error(job.error()));
  return std::move(*job);
}

std::expected<void, ConnectionError> check_answer_about(const nlohmann::json& answer,
                                                        const JobReference& job) {
  const auto not_its_own = [&](std::string detail) {
    return std::unexpected(ConnectionError{ConnectionError::QueryFailed{
        fmt::format("the answer for job {} {}", described(job), detail)}});
  };
  const auto reference = answer.is_object() ? answer.find("jobReference") : answer.end();
  if (reference == answer.end() || reference->is_null()) return not_its_own("names no job");
  auto named = platform::json::read_value(*reference, read_job_reference);
  if (!named) return not_its_own(fmt::format("names no job: {}", named.error().to_string()));
  // A location is compared only where both name one: the answer of a job asked about without one
  // may still give it.
  const bool same_location = !job.location || !named->location || *job.location == *named->location;
  if (named->job_id == job.job_id && same_location) return {};
  return not_its_own(fmt::format("names job {} instead", described(*named)));
}

std::string job_url(const JobReference& job) { return job_resource_url(job, ""); }

std::string job_cancel_url(const JobReference& job) { return job_resource_url(job, "/cancel"); }

std::expected<void, ConnectionError> wait_for_job(
    const std::function<std::expected<nlohmann::json, ConnectionError>(const std::string& url)>&
        get,
    const JobReference& job, const OperationLimit& limit, std::string_view failure,
    const std::function<void()>& left_running) {
  const std::string url = job_url(job);
  std::optional<std::string> job_error;
  auto finished = poll_until_finished(
      limit, fmt::format("job {}", job.job_id),
      [&]() -> std::expected<bool, ConnectionError> {
        auto answer = get(url);
        if (!answer) return std::unexpected(std::move(answer.error()));
        if (auto own = check_answer_about(*answer, job); !own) {
          return std::unexpected(std::move(own.error()));
        }
        auto status = platform::json::read_value(*answer, read_job);
        if (!status) return std::unexpected(reader_error(status.error()));
        if (status->state != "DONE") return false;
        job_error = std::move(status->error);
        return true;
      },
      left_running);
  if (!finished) return std::unexpected(std::move(finished.error()));
  if (job_error) {
    return std::unexpected(
        ConnectionError{ConnectionError::QueryFailed{fmt::format("{}: {}", failure, *job_error)}});
  }
  return {};
}

}  // namespace vesk::runtime::warehouse::bigquery
