/*
 * Reads which job a BigQuery answer names and how far that job has come, and decides from the two
 * whether an operation is done, must wait or has failed. A first answer's Progress goes with the
 * answer to job_to_wait_for, which yields the job still to be waited for, if there is one.
 * wait_for_job then polls that job's URL and puts each answer through own_progress before
 * believing it. The functions share no state: the JobReference is handed from step to step, and
 * failures travel back as ConnectionError values.
 */
#include "runtime/warehouse/bigquery/job_wait.h"

#include <fmt/format.h>

#include <utility>

#include "platform/http/url_encoding.h"
#include "platform/json/json_value.h"
#include "platform/text/blank.h"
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

// The project and the job id must be present, while the location may be missing and then stays
// empty. Blank text passes here, which is why callers also ask names_a_job.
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

// The state and error sit one level down, under "status", so this reader hands the whole JobStatus
// to read_status to fill.
Read<JobStatus> read_job(const Value& value) {
  JobStatus job;
  auto status =
      yaml::read_record(value, "struct Job", {yaml::required("status", job, read_status)});
  if (!status) return std::unexpected(std::move(status.error()));
  return job;
}

// JSON of an unexpected shape becomes Http, whereas an answer that names no job becomes
// QueryFailed.
ConnectionError reader_error(const platform::json::Error& error) {
  return ConnectionError{ConnectionError::Http{error.to_string()}};
}

// Whether the reference names a job: a blank project or id names none, and a request addressed
// to it would go to another resource (".../jobs//cancel").
bool names_a_job(const JobReference& job) {
  return !platform::text::is_blank(job.project_id) && !platform::text::is_blank(job.job_id);
}

// "{root}/bigquery/v2/projects/{project}/jobs/{job}{suffix}", with the job's location.
std::string job_resource_url(const JobReference& job, std::string_view suffix) {
  // The suffix belongs to the path and so comes before the query string: job "j1" in "EU" with
  // "/cancel" ends in "/jobs/j1/cancel?location=EU".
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

// Only a real boolean counts. The text "true" or a null is `unsaid`, so such an answer cannot pass
// as a finished query.
Progress query_progress(const nlohmann::json& answer) {
  if (!answer.is_object()) return Progress::unsaid;
  const auto complete = answer.find("jobComplete");
  if (complete == answer.end() || !complete->is_boolean()) return Progress::unsaid;
  return complete->get<bool>() ? Progress::finished : Progress::running;
}

// The comparison is exact: "DONE" is finished, and other text that is not blank, such as "PENDING"
// or "RUNNING", means running. A job that ended in error is finished too; its error result is not
// looked at here.
Progress job_progress(const nlohmann::json& answer) {
  if (!answer.is_object()) return Progress::unsaid;
  const auto status = answer.find("status");
  if (status == answer.end() || !status->is_object()) return Progress::unsaid;
  const auto state = status->find("state");
  if (state == status->end() || !state->is_string()) return Progress::unsaid;
  const std::string& text = state->get_ref<const std::string&>();
  if (platform::text::is_blank(text)) return Progress::unsaid;
  return text == "DONE" ? Progress::finished : Progress::running;
}

// An empty optional means there is nothing left to wait for, a job means the caller must wait for
// it, and an error means the answer proves neither.
std::expected<std::optional<JobReference>, ConnectionError> job_to_wait_for(
    const nlohmann::json& answer, Progress progress, std::string_view work) {
  // The progress picks only the wording of the failure, which has to be ready before job_of looks
  // for the name. With `work` "load", a finished answer without a job gives "the answer to the
  // load says it has finished but names no job".
  std::string missing;
  switch (progress) {
    case Progress::running:
      missing = "the job has not finished and its answer names no job to wait for";
      break;
    case Progress::finished:
      missing = fmt::format("the answer to the {} says it has finished but names no job", work);
      break;
    case Progress::unsaid:
      missing =
          fmt::format("the answer to the {} names no job and does not say it has finished", work);
      break;
  }
  auto job = job_of(answer, missing);
  if (!job) return std::unexpected(std::move(job.error()));
  // This test comes after job_of on purpose: a finished answer must name its job as well, even
  // though the name is then dropped.
  if (progress == Progress::finished) return std::optional<JobReference>{};
  return std::optional<JobReference>(std::move(*job));
}

std::expected<JobReference, ConnectionError> job_of(const nlohmann::json& answer,
                                                    std::string_view missing) {
  // For an answer that is not an object, such as an array, end() stands in for the search, so the
  // next test treats it like an object without the key.
  const auto reference = answer.is_object() ? answer.find("jobReference") : answer.end();
  if (reference == answer.end() || reference->is_null()) {
    return std::unexpected(ConnectionError{ConnectionError::QueryFailed{std::string(missing)}});
  }
  auto job = platform::json::read_value(*reference, read_job_reference);
  if (!job) return std::unexpected(reader_error(job.error()));
  // A reference that is present but blank gets the same message as a missing one, before its empty
  // parts can reach a URL.
  if (!names_a_job(*job)) {
    return std::unexpected(ConnectionError{ConnectionError::QueryFailed{std::string(missing)}});
  }
  return std::move(*job);
}

// Every mismatch is QueryFailed, an unreadable reference included, unlike in job_of, where that
// one is Http. The id and the location decide; the project is not compared.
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
  if (!names_a_job(*named)) return not_its_own("names no job");
  // A location is compared only where both name one: the answer of a job asked about without one
  // may still give it.
  const bool same_location = !job.location || !named->location || *job.location == *named->location;
  // Asked about "j1" in "EU", an answer for "j1" in "US" is refused with "names job j1 in US
  // instead", while one for "j1" without a location is accepted.
  if (named->job_id == job.job_id && same_location) return {};
  return not_its_own(fmt::format("names job {} instead", described(*named)));
}

ConnectionError not_shown_finished(const JobReference& job) {
  return ConnectionError{ConnectionError::QueryFailed{
      fmt::format("the answer for job {} does not say the job has finished", described(job))}};
}

ConnectionError page_token_seen_before(const JobReference& job) {
  return ConnectionError{ConnectionError::QueryFailed{
      fmt::format("the answer for job {} names as its next page a page token seen before in its "
                  "results",
                  described(job))}};
}

// True means finished, false means poll again, and an error means the answer proves nothing about
// this job. `progress_of` is a parameter because queries and other jobs show their state in
// different fields.
std::expected<bool, ConnectionError> own_progress(const nlohmann::json& answer,
                                                  const JobReference& job,
                                                  Progress (*progress_of)(const nlohmann::json&)) {
  // Ownership is checked before progress, since another job's "DONE" would otherwise end the wait
  // for this one.
  if (auto own = check_answer_about(answer, job); !own) {
    return std::unexpected(std::move(own.error()));
  }
  switch (progress_of(answer)) {
    case Progress::unsaid:
      return std::unexpected(not_shown_finished(job));
    case Progress::running:
      return false;
    case Progress::finished:
      break;
  }
  return true;
}

std::string job_url(const JobReference& job) { return job_resource_url(job, ""); }

std::string job_cancel_url(const JobReference& job) { return job_resource_url(job, "/cancel"); }

// `get` fetches the job resource, and `left_running` is handed to the poll for a job given up on
// while it may still run. `failure` is the prefix for the job's own error, not for a failed
// request or an unreadable answer.
std::expected<void, ConnectionError> wait_for_job(
    const std::function<std::expected<nlohmann::json, ConnectionError>(const std::string& url)>&
        get,
    const JobReference& job, const OperationLimit& limit, std::string_view failure,
    const std::function<void()>& left_running) {
  const std::string url = job_url(job);
  // Set from inside the poll and read after it. A job that ended in error has still finished, so
  // the poll reports true and the error is raised once the wait is over, rather than as a failed
  // poll.
  std::optional<std::string> job_error;
  auto finished = poll_until_finished(
      limit, fmt::format("job {}", job.job_id),
      [&]() -> std::expected<bool, ConnectionError> {
        auto answer = get(url);
        if (!answer) return std::unexpected(std::move(answer.error()));
        auto finished = own_progress(*answer, job, job_progress);
        // Passes on both a failure and a plain "not yet"; only a finished job goes on to have its
        // error result read.
        if (!finished || !*finished) return finished;
        auto status = platform::json::read_value(*answer, read_job);
        if (!status) return std::unexpected(reader_error(status.error()));
        job_error = std::move(status->error);
        return true;
      },
      left_running);
  if (!finished) return std::unexpected(std::move(finished.error()));
  if (job_error) {
    // With `failure` "load job failed" and the message "bad row", the caller gets "load job
    // failed: bad row".
    return std::unexpected(
        ConnectionError{ConnectionError::QueryFailed{fmt::format("{}: {}", failure, *job_error)}});
  }
  return {};
}

}  // namespace vesk::runtime::warehouse::bigquery
