/*
 * Runs one sync stage as a child process and turns the outcome into a StageResult or a SyncError.
 * The environment is built first, then the child is spawned, then a loop waits for it, looking for
 * abandonment and for the timeout between waits. Either of those kills the child's process group
 * before returning. A result is put together only after a wait has reported completion.
 */
#include "runtime/sync/command/execute_step.h"

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/os/os_error.h"
#include "platform/process/spawn.h"
#include "platform/text/lossy_utf8.h"
#include "platform/time/format_time.h"
#include "runtime/subprocess/subprocess_env.h"
#include "runtime/sync/command/traceparent.h"

namespace vesk::runtime::sync::command {
namespace {

namespace process = platform::process;
using Clock = std::chrono::steady_clock;

// How often an abandonment is looked for while a stage runs.
constexpr std::chrono::milliseconds stop_poll_interval{100};

std::string now_text() {
  return platform::time::format_utc_timestamp(platform::time::system_clock().now());
}

// `timeout` from now, or nullopt when that instant lies beyond what the clock can hold.
std::optional<Clock::time_point> deadline_after(const duration::Duration& timeout) {
  const Clock::time_point now = Clock::now();
  const auto span = std::chrono::duration_cast<Clock::duration>(timeout.as_nanoseconds());
  // Comparing with the room left on the clock, instead of adding first, keeps now + span from
  // overflowing.
  if (span > Clock::time_point::max() - now) return std::nullopt;
  return now + span;
}

std::unexpected<SyncError> io_error(std::string message) {
  return std::unexpected(SyncError{SyncError::Io{std::move(message)}});
}

}  // namespace

std::expected<StageResult, SyncError> execute_step(const kind::SyncStep& step, Stage stage,
                                                   std::string_view execution_id,
                                                   const duration::Duration& timeout,
                                                   const StageControl& control) {
  const std::string started_at = now_text();

  auto environment = subprocess::build_subprocess_env(nullptr, step.env);
  if (!environment) {
    return std::unexpected(SyncError{SyncError::SubprocessEnv{std::move(environment.error())}});
  }
  // Both are set after the step's entries so that they win over them. Templates in step.env are
  // already expanded by now, so "${TRACEPARENT}" there means the host's variable, not this one.
  environment->insert_or_assign("VESK_EXECUTION_ID", std::string(execution_id));
  environment->insert_or_assign("TRACEPARENT", build_traceparent(execution_id));

  // Must come before front() and begin() + 1 below, which are undefined on an empty vector.
  if (step.args.empty()) {
    return std::unexpected(SyncError{SyncError::Spawn{"step has no program (empty args)"}});
  }
  const std::string& program = step.args.front();
  // Args {"dbt", "run", "-x"} give program "dbt" and arguments "run", "-x". The child gets its own
  // process group so that the group kills below reach its descendants without hitting the host.
  process::SpawnOptions options{
      .program = program,
      .args = std::vector<std::string>(step.args.begin() + 1, step.args.end()),
      .environment = process::Environment(environment->begin(), environment->end()),
      .lookup = process::ProgramLookup::child_path,
      .stdin_mode = process::Input::null,
      .stdout_mode = process::Output::capture,
      .stderr_mode = process::Output::capture,
      .own_process_group = true,
  };
  // OnDrop::kill covers the returns that do not kill explicitly, such as a failed wait.
  auto child = process::spawn(options, process::OnDrop::kill);
  if (!child) {
    const process::ProcessError& error = child.error();
    if (std::holds_alternative<process::ProcessError::Start>(error.variant) ||
        std::holds_alternative<process::ProcessError::InvalidInput>(error.variant)) {
      return std::unexpected(SyncError{SyncError::Spawn{program + ": " + error.to_string()}});
    }
    return io_error(error.to_string());
  }

  // Fixed once, after the spawn, so that neither building the environment nor the repeated waits
  // shift it.
  const std::optional<Clock::time_point> deadline = deadline_after(timeout);
  process::WaitOptions wait_options{.interrupt_requested = control.interrupt_requested};
  std::optional<process::Completed> completed;
  for (;;) {
    // Tested before each wait, the first included, so a stop requested before the call ends the
    // child right after its start.
    if (control.stop.stop_requested()) {
      (void)child->kill_and_reap(process::Target::group);
      return io_error(platform::os::os_error_text(ECANCELED));
    }
    // Reset on each pass, because the previous one may have left a slice end that is already past.
    wait_options.deadline = deadline;
    if (control.stop.stop_possible()) {
      const Clock::time_point slice_end = Clock::now() + stop_poll_interval;
      // The slice never outlasts the timeout: with 250 ms the waits end at about 100, 200 and 250
      // ms. When no stop is possible, a single wait runs to the deadline.
      if (!deadline || slice_end < *deadline) wait_options.deadline = slice_end;
    }
    auto waited = child->wait(wait_options);
    if (!waited) return io_error(waited.error().to_string());
    // Looked at before the deadline, so a child whose completion the wait returns counts as
    // finished even if the timeout has just passed.
    if (*waited) {
      completed = std::move(**waited);
      break;
    }
    // An empty wait may only mean that a slice ended, so the clock decides whether this is the
    // timeout.
    if (deadline && Clock::now() >= *deadline) {
      // A failed kill leaves the child to its OnDrop::kill when it is dropped here.
      (void)child->kill_and_reap(process::Target::group);
      return std::unexpected(
          SyncError{SyncError::StepTimeout{std::string(stage.text()), timeout.secs()}});
    }
  }

  // Read before the output is decoded, so decoding does not count towards the stage's time.
  std::string finished_at = now_text();
  return StageResult{.stage = stage,
                     .exit_code = completed->status.code().value_or(-1),
                     .stdout_text = platform::text::decode_utf8_lossy(completed->out),
                     .stderr_text = platform::text::decode_utf8_lossy(completed->err),
                     .started_at = started_at,
                     .finished_at = std::move(finished_at),
                     .args = step.args};
}

}  // namespace vesk::runtime::sync::command
