#include "runtime/dbt/cloud/job_mapping.h"

#include <cstddef>
#include <optional>
#include <stop_token>
#include <utility>

#include "platform/process/host_interrupts.h"
#include "platform/text/unicode.h"
#include "runtime/dbt/cloud/blocking_task.h"
#include "runtime/select/selector.h"

namespace vesk::runtime::dbt::cloud {
namespace {

// The pieces of `text` between runs of Unicode white space; no empty piece. A byte that is not
// well-formed UTF-8 counts as part of a piece.
std::vector<std::string_view> split_on_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const platform::text::DecodedChar c = platform::text::decode_utf8(text, pos);
    if (!c.invalid && platform::text::is_white_space(c.code_point)) {
      if (pos > start) pieces.push_back(text.substr(start, pos - start));
      start = pos + c.length;
    }
    pos += c.length;
  }
  if (pos > start) pieces.push_back(text.substr(start, pos - start));
  return pieces;
}

}  // namespace

std::vector<std::string> extract_model_names_from_command(std::string_view command) {
  const std::vector<std::string_view> pieces = split_on_white_space(command);
  std::vector<std::string> names;
  std::size_t i = 0;
  while (i < pieces.size()) {
    const bool flag = pieces[i] == "--select" || pieces[i] == "-s";
    if (flag && i + 1 < pieces.size()) {
      if (std::optional<std::string> name = select::extract_model_name(pieces[i + 1])) {
        names.push_back(std::move(*name));
      }
      i += 2;
    } else {
      ++i;
    }
  }
  return names;
}

JobModelMapping build_model_job_mapping(std::span<const JobData> jobs) {
  JobModelMapping mapping;
  for (const JobData& job : jobs) {
    for (const std::string& step : job.execute_steps) {
      for (std::string& name : extract_model_names_from_command(step)) {
        mapping[std::move(name)].insert(job.id);
      }
    }
  }
  return mapping;
}

std::expected<JobModelMapping, DbtCloudError> fetch_job_model_mapping(
    platform::task::Runtime& runtime, std::string_view credentials_file,
    const RequestLimits& limits) {
  // From the fetch's start on, the host's interrupt ends its requests and the wait for them.
  const std::stop_token interrupted = platform::process::next_host_interrupt();
  // The task owns copies of all it uses: it runs to its end even if its waiter is gone.
  auto task =
      runtime.spawn_blocking([path = std::string(credentials_file), limits,
                              interrupted]() -> std::expected<JobModelMapping, DbtCloudError> {
        auto jobs = fetch_jobs(path, limits, interrupted);
        if (!jobs) return std::unexpected(std::move(jobs.error()));
        return build_model_job_mapping(jobs->data);
      });
  return wait_blocking(task, interrupted);
}

}  // namespace vesk::runtime::dbt::cloud
