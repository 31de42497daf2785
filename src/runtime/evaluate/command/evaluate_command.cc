#include "runtime/evaluate/command/evaluate_command.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <utility>

#include "platform/process/child_process.h"
#include "platform/process/host_interrupts.h"
#include "platform/process/spawn.h"
#include "platform/process/spawn_options.h"
#include "runtime/subprocess/subprocess_env.h"

namespace vesk::runtime::evaluate::command {
namespace {

namespace process = platform::process;

// How long a condition's process group has between SIGTERM and SIGKILL when its time limit or a
// stop ends it.
constexpr std::chrono::milliseconds termination_grace{2000};

EvaluateError spawn_failed(const std::string& program, const process::ProcessError& error) {
  return EvaluateError{EvaluateError::CommandFailed{
      fmt::format("failed to spawn '{}': {}", program, error.to_string())}};
}

}  // namespace

std::expected<std::optional<ConditionStatus>, EvaluateError> evaluate_command(
    const kind::CommandCondition& condition,
    std::optional<std::chrono::steady_clock::time_point> deadline, std::stop_token stop) {
  if (condition.run.empty()) {
    return std::unexpected(EvaluateError{EvaluateError::CommandFailed{
        fmt::format("condition '{}' has an empty run list", condition.name)}});
  }
  const std::string& program = condition.run.front();

  auto environment = subprocess::build_subprocess_env(nullptr, condition.env);
  if (!environment) {
    return std::unexpected(
        EvaluateError{EvaluateError::SubprocessEnv{std::move(environment.error())}});
  }

  process::SpawnOptions options{
      .program = program,
      .args = std::vector<std::string>(condition.run.begin() + 1, condition.run.end()),
      .environment = process::Environment(environment->begin(), environment->end()),
      .lookup = process::ProgramLookup::child_path,
      .working_directory = std::nullopt,
      .stdin_mode = process::Input::inherit,
      .stdout_mode = process::Output::inherit,
      .stderr_mode = process::Output::inherit,
      .own_process_group = true,
  };
  // Made before the child starts, so that an interrupt announced meanwhile reaches it too.
  auto interrupt_requested = process::host_interrupt_watcher();
  // Any way out before the child is reaped kills its whole group.
  auto child = process::spawn(options, process::OnDrop::kill);
  if (!child) return std::unexpected(spawn_failed(program, child.error()));

  auto done = child->wait({.deadline = deadline,
                           .stop = std::move(stop),
                           .interrupt_requested = std::move(interrupt_requested)});
  if (!done) return std::unexpected(spawn_failed(program, done.error()));
  if (!*done) {
    // Nothing waits for the answer any more: the program and whatever it started end with it.
    // A failure here leaves the group to OnDrop::kill.
    (void)child->terminate_and_reap(process::Target::group, termination_grace);
    return std::nullopt;
  }

  const process::ExitStatus& status = (*done)->status;
  if (status.success()) return ConditionStatus{ConditionStatus::Ready{}};
  const std::optional<int> code = status.code();
  const std::string code_text = code ? std::to_string(*code) : std::string("signal");
  return ConditionStatus{
      ConditionStatus::Drifted{fmt::format("'{}' exited with code {}", program, code_text)}};
}

}  // namespace vesk::runtime::evaluate::command
