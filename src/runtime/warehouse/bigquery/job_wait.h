#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/client.h"
#include "runtime/warehouse/connection_error.h"

namespace vesk::runtime::warehouse::bigquery {

// A write (a statement, a load) counts as done only once its job has finished: BigQuery may
// answer a request while the job still runs, and a caller that goes on at once (the export merges
// a staging table right after loading it, and moves its watermark after the merge) would act on
// rows not yet written.

// A job as its answer's "jobReference" names it.
struct JobReference {
  std::string project_id;
  std::string job_id;
  std::optional<std::string> location;
};

// The job of `answer` when the answer says it has not finished, else none: a "queries" answer
// with "jobComplete" false, a job answer whose "status" has a "state" other than "DONE". An
// answer that says nothing of either is finished. An unfinished job without a readable
// "jobReference" fails: QueryFailed "the job has not finished and its answer names no job to wait
// for" when it is absent, Http with the reader's description when it has another shape.
std::expected<std::optional<JobReference>, ConnectionError> unfinished_job(
    const nlohmann::json& answer);

// The job that the answer's "jobReference" names, whether or not it has finished: QueryFailed
// `missing` when the answer has none, Http with the reader's description when it has another
// shape.
std::expected<JobReference, ConnectionError> job_of(const nlohmann::json& answer,
                                                    std::string_view missing);

// Polls the job (GET ".../projects/{}/jobs/{}" with its location) with a fresh token from `token`
// each time, after pauses that grow from a quarter of a second to 5 seconds, until its state is
// "DONE", for at most `limit` from the call. A finished job whose "status" holds an "errorResult"
// fails with QueryFailed "{failure}: {}" with its message; a job still running at the limit with
// QueryFailed "job {} did not finish within {}" naming the job and the limit's text `limit_text`.
// A failed poll is returned unchanged, like any request's failure. Blocks the calling thread.
std::expected<void, ConnectionError> wait_for_job(
    const platform::http::Client& agent,
    const std::function<std::expected<std::string, ConnectionError>()>& token,
    const JobReference& job, std::chrono::nanoseconds limit, std::string_view limit_text,
    std::string_view failure);

}  // namespace vesk::runtime::warehouse::bigquery
