#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>

#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/evaluate/evaluate_error.h"
#include "runtime/kind/desired_condition.h"

namespace vesk::runtime::evaluate::command {

// Runs a command condition's program as a child process and returns the status its end stands
// for: exit code 0 is Ready; any other end is Drifted "'{program}' exited with code {}", the code
// in decimal, or the word "signal" when a signal ended the child.
//
// The program is `run[0]` with `run[1..]` as its arguments, as they are (no shell). The child gets
// exactly the environment that build_subprocess_env makes of the condition's `env` (nothing is
// started when that fails: SubprocessEnv), a program named without '/' is looked up in that
// environment's PATH, and the child shares the host's working directory and standard streams. It
// runs in a process group of its own, so that it can be ended with everything it started. The
// terminal's Ctrl-C no longer reaches that group; each interrupt of the host announced from the
// condition's start on (platform/process/host_interrupts.h) is passed on to it as SIGINT instead.
//
// Returns nullopt when `deadline` passes or `stop` is requested first: the child's whole process
// group is then sent SIGTERM, and SIGKILL once the child has exited or after a grace of two
// seconds, and the child is reaped before the call returns (so the call may take up to the grace
// past the deadline or the stop). A child that has ended by then wins over both.
//
// Errors: SubprocessEnv; CommandFailed "failed to spawn '{}': {}" (the program and the system's
// error text) when the program cannot be started or waiting for it fails; CommandFailed
// "condition '{}' has an empty run list" for a `run` without a program, which a hand-edited
// compiled file may hold.
std::expected<std::optional<ConditionStatus>, EvaluateError> evaluate_command(
    const kind::CommandCondition& condition,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
    std::stop_token stop = {});

}  // namespace vesk::runtime::evaluate::command
