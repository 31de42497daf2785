#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::platform::process {

// An exact environment: only these entries reach the child. A later entry replaces an earlier one
// of the same name. Built from a map with `Environment(map.begin(), map.end())`.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Where a program named without a '/' is looked up.
enum class ProgramLookup {
  // The PATH the child gets: the given environment's entry when the environment is exact, the
  // host's when the child inherits it. Without a PATH entry, "/bin:/usr/bin", as exec does.
  child_path,
  // The host process's PATH, whatever the child gets.
  host_path,
};

enum class Input {
  null,     // the null device: a read sees end of file at once
  inherit,  // the host's standard input
};

enum class Output {
  capture,  // a pipe that the waiter drains
  inherit,  // the host's descriptor
  null,     // the null device
};

// What happens to a child whose owner drops it without having waited for it to end. Either way
// the process-wide reaper waits for it, so it never stays a zombie.
enum class OnDrop {
  // It keeps running; captured output is read and discarded until it ends.
  keep_running,
  // It is killed with SIGKILL first: its whole process group when it has one of its own.
  kill,
};

struct SpawnOptions {
  // The program: a path when it holds a '/', else a name looked up as `lookup` says. It is also
  // the child's argv[0].
  std::string program;
  std::vector<std::string> args{};  // argv[1...], passed as they are (no shell)
  // nullopt: the child inherits the host's whole environment.
  std::optional<Environment> environment{};
  ProgramLookup lookup = ProgramLookup::child_path;
  // nullopt: the host's current directory.
  std::optional<std::filesystem::path> working_directory{};
  Input stdin_mode = Input::null;
  Output stdout_mode = Output::capture;
  Output stderr_mode = Output::capture;
  // A process group of its own (pgid = pid), so that the child and its descendants can be
  // signalled together. Such a group no longer receives the terminal's Ctrl-C: its waiter must
  // pass interrupts on (WaitOptions::interrupt_requested, ChildProcess::interrupt).
  bool own_process_group = false;
};

}  // namespace vesk::platform::process
