/*
 * Starts a child process with posix_spawn and returns it as a ChildProcess that holds a pidfd and
 * the read ends of captured output. spawn() first checks and converts the inputs, then resolves
 * the program to a path, and only then creates pipes and records what the child is to do. Two
 * small owners carry those records to the posix_spawn call. Errors found on the way come back as
 * InvalidInput or as Start with an errno value.
 */
#include "platform/process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern "C" {
// glibc 2.36's header lacks the C linkage block.
#include <sys/pidfd.h>
}

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "platform/os/unique_fd.h"
#include "platform/process/exec_arrays.h"
#include "platform/process/pipe.h"
#include "platform/process/program_lookup.h"

extern char** environ;

namespace vesk::platform::process {
namespace {

namespace fs = std::filesystem;

std::unexpected<ProcessError> start_error(int error_number) {
  return std::unexpected(ProcessError{ProcessError::Start{error_number}});
}

// Owns the list of descriptor steps that the child runs, in the order they were added, before
// exec. Copying is off because two owners would destroy the same list.
class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// The search path that `program` is looked up in.
std::string search_path_for(const SpawnOptions& options) {
  // An exact environment without PATH gives the default path, not the host's. A PATH entry with an
  // empty value is kept as it is. With entries PATH=/a and then PATH=/b, the result is "/b".
  if (options.environment && options.lookup == ProgramLookup::child_path) {
    const std::string* path = nullptr;
    for (const auto& [name, value] : *options.environment) {
      if (name == "PATH") path = &value;  // a later entry replaces an earlier one
    }
    return path != nullptr ? *path : default_search_path;
  }
  const char* host_path = std::getenv("PATH");
  return host_path != nullptr ? host_path : default_search_path;
}

// Sets up one of the child's output descriptors; a captured one leaves its pipe in `pipe`.
int plan_output(FileActions& actions, Output mode, int child_fd, std::optional<Pipe>& pipe) {
  switch (mode) {
    case Output::inherit:
      return 0;
    case Output::null:
      return ::posix_spawn_file_actions_addopen(actions.get(), child_fd, "/dev/null", O_WRONLY, 0);
    case Output::capture: {
      auto made = make_pipe();
      if (!made) return made.error();
      pipe = std::move(*made);
      // Only the descriptor's number is recorded here, so `pipe` must stay open until posix_spawn
      // has run; that is why the caller owns it.
      return ::posix_spawn_file_actions_adddup2(actions.get(), pipe->write_end.get(), child_fd);
    }
  }
  // Reached only by a value outside the enumerators.
  return EINVAL;
}

// Every signal, the two that glibc reserves for its threads (32 and 33) included: sigfillset leaves
// those out, and posix_spawn would then leave them ignored in the child.
sigset_t every_signal() {
  sigset_t set;
  ::sigfillset(&set);
  constexpr int word_bits = 8 * sizeof set.__val[0];
  for (int number = 1; number < NSIG; ++number) {
    // Signal n is bit n - 1. With 64-bit words, signal 33 sets bit 32 of word 0, and signal 64
    // sets bit 63 of the same word.
    set.__val[(number - 1) / word_bits] |= 1UL << ((number - 1) % word_bits);
  }
  return set;
}

// Returns 0 or an error number. The mask, default set and group take effect only through their
// flags, which are gathered on the way and stored last.
int plan_attributes(SpawnAttributes& attributes, bool own_group) {
  sigset_t none;
  ::sigemptyset(&none);
  const sigset_t all = every_signal();
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (int error = ::posix_spawnattr_setsigmask(attributes.get(), &none)) return error;
  if (int error = ::posix_spawnattr_setsigdefault(attributes.get(), &all)) return error;
  if (own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose id is the child's own pid.
    if (int error = ::posix_spawnattr_setpgroup(attributes.get(), 0)) return error;
  }
  return ::posix_spawnattr_setflags(attributes.get(), flags);
}

}  // namespace

std::expected<ChildProcess, ProcessError> spawn(const SpawnOptions& options, OnDrop on_drop) {
  auto argv = build_argv(options.program, options.args);
  if (!argv) return std::unexpected(argv.error());
  std::optional<CStringArray> envp;
  if (options.environment) {
    auto built = build_envp(*options.environment);
    if (!built) return std::unexpected(built.error());
    envp = std::move(*built);
  }
  fs::path base_directory;
  if (options.working_directory) {
    // c_str() below would end at the first NUL, so "/tmp", a NUL and "x" would silently become
    // "/tmp".
    if (options.working_directory->native().find('\0') != std::string::npos) {
      return std::unexpected(
          ProcessError{ProcessError::InvalidInput{"nul byte found in working directory"}});
    }
    std::error_code ignored;  // unresolvable: the child's chdir reports the problem
    base_directory = fs::absolute(*options.working_directory, ignored);
  }

  // posix_spawn does no PATH search of its own, so it needs the resolved path. A failed lookup
  // returns before any pipe exists.
  auto executable = find_program(options.program, search_path_for(options), base_directory);
  if (!executable) return start_error(executable.error());

  FileActions actions;
  std::optional<Pipe> out_pipe;
  std::optional<Pipe> err_pipe;
  if (options.stdin_mode == Input::null) {
    if (int error =
            ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0)) {
      return start_error(error);
    }
  }
  if (int error = plan_output(actions, options.stdout_mode, 1, out_pipe)) return start_error(error);
  if (int error = plan_output(actions, options.stderr_mode, 2, err_pipe)) return start_error(error);
  if (options.working_directory) {
    const char* directory = options.working_directory->c_str();
    if (int error = ::posix_spawn_file_actions_addchdir_np(actions.get(), directory)) {
      return start_error(error);
    }
  }
  // Must come after the dup2 steps: it closes the pipe ends they copy from, along with every other
  // descriptor from 3 up.
  if (int error = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3)) {
    return start_error(error);
  }
  SpawnAttributes attributes;
  if (int error = plan_attributes(attributes, options.own_process_group)) return start_error(error);

  pid_t pid = -1;
  // The pointers go into `argv` and `envp`, which must both outlive the posix_spawn call.
  char* const* environment = envp ? envp->data() : environ;
  if (int error = ::posix_spawn(&pid, executable->c_str(), actions.get(), attributes.get(),
                                argv->data(), environment)) {
    return start_error(error);
  }

  // As long as the child is unreaped its pid cannot be reused, so the pidfd refers to this child
  // even if it has already ended. This call reports through errno, while the posix_spawn functions
  // return their error.
  os::UniqueFd pidfd(::pidfd_open(pid, 0));
  if (!pidfd) {
    // Without a pidfd the child cannot be waited for safely: end it now.
    const int error = errno;
    ::kill(pid, SIGKILL);
    // A signal may interrupt the wait; giving up then would leave a zombie.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return start_error(error);
  }
  // Only the read ends move out. The write ends stay in the local pipes and go with them, since
  // one held open in the host would keep a reader from seeing end of file.
  return ChildProcess(pid, std::move(pidfd),
                      out_pipe ? std::move(out_pipe->read_end) : os::UniqueFd(),
                      err_pipe ? std::move(err_pipe->read_end) : os::UniqueFd(),
                      options.own_process_group, on_drop);
}

}  // namespace vesk::platform::process
