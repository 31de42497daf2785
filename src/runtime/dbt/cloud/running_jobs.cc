#include "runtime/dbt/cloud/running_jobs.h"

#include <stop_token>
#include <utility>

#include "platform/process/host_interrupts.h"
#include "runtime/dbt/cloud/blocking_task.h"
#include "runtime/dbt/cloud/credentials.h"

namespace vesk::runtime::dbt::cloud {

std::vector<RunningJob> running_jobs_of(const RunsResponse& runs, const JobIdSet& job_ids) {
  std::vector<RunningJob> running;
  for (const RunData& run : runs.data) {
    if (job_ids.contains(run.job_id)) {
      running.push_back(RunningJob{run.id, run.job_id, run.status_humanized});
    }
  }
  return running;
}

std::expected<std::vector<RunningJob>, DbtCloudError> check_running_jobs_for_asset(
    platform::task::Runtime& runtime, std::string_view credentials_file, const JobIdSet& job_ids,
    const RequestLimits& limits) {
  if (job_ids.empty()) return std::vector<RunningJob>{};
  // From the check's start on, the host's interrupt ends its requests and the wait for them.
  const std::stop_token interrupted = platform::process::next_host_interrupt();
  auto credentials = read_token(credentials_file);
  if (!credentials) return std::unexpected(std::move(credentials.error()));
  // The task owns copies of all it uses: it runs to its end even if its waiter is gone.
  auto task = runtime.spawn_blocking(
      [credentials = std::move(*credentials), job_ids, limits,
       interrupted]() -> std::expected<std::vector<RunningJob>, DbtCloudError> {
        auto runs = fetch_runs_in_progress(credentials, limits, interrupted);
        if (!runs) return std::unexpected(std::move(runs.error()));
        return running_jobs_of(*runs, job_ids);
      });
  return wait_blocking(task, interrupted);
}

}  // namespace vesk::runtime::dbt::cloud
