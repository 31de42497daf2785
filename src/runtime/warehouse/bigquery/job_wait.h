#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/warehouse/connection_error.h"
#include "runtime/warehouse/operation_limit.h"

namespace vesk::runtime::warehouse::bigquery {

// A write (a statement, a load) counts as done only once its job has finished: BigQuery may
// answer a request while the job still runs, and a caller that goes on at once (the export merges
// a staging table right after loading it, and moves its watermark after the merge) would act on
// rows not yet written. And an answer counts only on proof: what BigQuery documents as a job's
// end ("jobComplete" true for a query, "status"."state" "DONE" for a job), in an answer that
// names the job ("jobReference"). An answer that shows neither shows nothing done.

// A job as its answer's "jobReference" names it. The project and the id are never empty or only
// white space: a reference with such a one names no job, so no request is ever addressed to it.
struct JobReference {
  std::string project_id;
  std::string job_id;
  std::optional<std::string> location;
};

// What an answer shows of its job's progress.
enum class Progress {
  finished,  // "jobComplete" true, or "status"."state" "DONE"
  running,   // "jobComplete" false, or another state
  unsaid,    // neither: the member absent, null or of another type
};

// The progress that a "queries" or "getQueryResults" answer shows: its "jobComplete".
Progress query_progress(const nlohmann::json& answer);
// The progress that a job resource (the load's upload answer, a "jobs.get" answer) shows: its
// "status"."state".
Progress job_progress(const nlohmann::json& answer);

// The job to wait for after the first answer to the `work` ("query", "load"), which shows
// `progress`: none when the answer shows the work finished and names its job; the job when it
// names it without showing it finished (running, or unsaid: its progress is then asked for). An
// answer that names no job cannot account for any work, and fails with QueryFailed: "the job has
// not finished and its answer names no job to wait for" when it says the job runs, "the answer to
// the {work} says it has finished but names no job", or "the answer to the {work} names no job
// and does not say it has finished". A "jobReference" of another shape fails with Http with the
// reader's description.
std::expected<std::optional<JobReference>, ConnectionError> job_to_wait_for(
    const nlohmann::json& answer, Progress progress, std::string_view work);

// The job that the answer's "jobReference" names, whether or not it has finished: QueryFailed
// `missing` when the answer names none (no reference, or one whose project or id is blank), Http
// with the reader's description when it has another shape.
std::expected<JobReference, ConnectionError> job_of(const nlohmann::json& answer,
                                                    std::string_view missing);

// Whether `answer`, to a request about `job` (a poll of the job, a page of its results), is that
// job's own: its "jobReference" names the job's id and, where both give one, its location. Once a
// job's id is known an answer about any other job, or about none, says nothing of it: QueryFailed
// "the answer for job {job} names job {other} instead", "... names no job" (no "jobReference",
// or one whose project or id is blank), or "... names no job: {}" with the reader's description
// (one of another shape); a job is written "{id}", with " in {location}" when it names one.
std::expected<void, ConnectionError> check_answer_about(const nlohmann::json& answer,
                                                        const JobReference& job);

// The failure of an answer about `job`, its own, that does not show the progress asked for (a
// poll's answer that says neither that the job runs nor that it has finished; a page of a
// finished job's results that does not say it has finished): QueryFailed "the answer for job
// {job} does not say the job has finished".
ConnectionError not_shown_finished(const JobReference& job);

// The failure of a page of `job`'s results that names as its next page one that its results gave
// before: following it would read the same pages again and again until the time limit, so the
// results fail at once. QueryFailed "the answer for job {job} names as its next page a page token
// seen before in its results".
ConnectionError page_token_seen_before(const JobReference& job);

// What an answer to a request about `job` (a poll, a page) says of it, read by `progress_of`
// (query_progress, job_progress): whether the job has finished, when the answer is the job's own
// (check_answer_about's failure otherwise) and says it runs or has finished (not_shown_finished
// when it says neither).
std::expected<bool, ConnectionError> own_progress(const nlohmann::json& answer,
                                                  const JobReference& job,
                                                  Progress (*progress_of)(const nlohmann::json&));

// The job's resource: ".../bigquery/v2/projects/{project}/jobs/{job}", with "location" when the
// job names one, each part percent-encoded.
std::string job_url(const JobReference& job);
// The job's cancel: ".../bigquery/v2/projects/{project}/jobs/{job}/cancel", with "location" when
// the job names one.
std::string job_cancel_url(const JobReference& job);

// Polls the job (`get` of job_url, its answer read as a value) after pauses that grow from a
// quarter of a second to 5 seconds (poll_until_finished), until its state is "DONE", within
// `limit`. An answer that is not the job's own (check_answer_about), or that has no "status" or
// "state" (not_shown_finished), is a failed poll. A finished
// job whose "status" holds an "errorResult" fails with QueryFailed "{failure}: {}" with its
// message; a job still running when the time ran out fails with
// limit.failure("job {id}") ("job {} did not finish within {}", or "query stopped before it
// finished" once abandoned), after `left_running` has been called. A failed poll is returned
// unchanged, like any request's failure, once `left_running` has been called too: the job may
// still run. Blocks the calling thread.
std::expected<void, ConnectionError> wait_for_job(
    const std::function<std::expected<nlohmann::json, ConnectionError>(const std::string& url)>&
        get,
    const JobReference& job, const OperationLimit& limit, std::string_view failure,
    const std::function<void()>& left_running);

}  // namespace vesk::runtime::warehouse::bigquery
