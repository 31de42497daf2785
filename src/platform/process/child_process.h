#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/os/unique_fd.h"
#include "platform/process/exit_status.h"
#include "platform/process/process_error.h"
#include "platform/process/spawn_options.h"

namespace vesk::platform::process {

// A child that has ended and been reaped, with everything it wrote to its captured streams
// (empty for a stream that was not captured). The bytes are as written: no decoding.
struct Completed {
  ExitStatus status;
  std::string out;
  std::string err;
};

struct WaitOptions {
  // When to give up waiting; nullopt waits as long as it takes.
  std::optional<std::chrono::steady_clock::time_point> deadline{};
  // A stop requested here (also one requested before the wait began) gives up the wait at once,
  // as a passed deadline does.
  std::stop_token stop{};
  // Polled while waiting (at least every `interrupt_poll_interval`, and at once when a signal
  // interrupts the wait); each time it returns true, SIGINT is passed on as interrupt() does.
  // Called on the waiting thread only: an interrupt noticed on another thread reaches the child
  // through a flag that this function reads and clears.
  std::function<bool()> interrupt_requested{};
  std::chrono::milliseconds interrupt_poll_interval{100};
};

// Which processes a signal goes to.
enum class Target {
  child,  // the child alone
  group,  // the child's own process group; the child alone when it shares the host's group
};

// A running child process: owns its pid (unreaped until the child is waited for, so the pid and a
// process group named after it cannot be recycled while this object may signal them), its pidfd
// and the read ends of its captured streams. Move-only; not for use by two threads at once.
//
// Dropping a child that has not been reaped hands it to the process-wide reaper after applying its
// OnDrop: no zombie is left behind, and nothing signals it after it has been reaped.
class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // False once wait() has returned a result or kill_and_reap() has succeeded.
  bool running() const { return pidfd_.valid(); }
  void set_on_drop(OnDrop on_drop) { on_drop_ = on_drop; }

  // Waits until the child has exited and every captured stream is at its end (a descendant that
  // keeps a stream open is waited for too), draining both streams as they fill. Returns the
  // reaped result, or nullopt when the deadline passed or a stop was requested first: the child is
  // then still owned and unreaped, with the output read so far kept for a later wait(), and the
  // caller decides what happens to it (kill_and_reap, or drop it). A child that finished by the
  // deadline wins over the deadline, and over a stop. An error leaves the child owned as well.
  std::expected<std::optional<Completed>, ProcessError> wait(const WaitOptions& options = {});

  // Sends `signal_number`. A child that has already ended (but is not yet reaped) or a group left
  // empty is not an error. After the child is reaped, nothing is sent: Signal with ESRCH.
  std::expected<void, ProcessError> signal(int signal_number, Target target);
  // Passes an interrupt on: SIGINT to the child's own group (the child and its descendants), or
  // to the child alone when it shares the host's group (whose members the terminal reaches).
  std::expected<void, ProcessError> interrupt();

  // Kills `target` with SIGKILL, stops reading the captured streams (a descendant outside the
  // target keeping them open no longer matters) and reaps the child. Output not yet collected is
  // dropped. Returns how the child ended: it may have exited on its own before the kill.
  std::expected<ExitStatus, ProcessError> kill_and_reap(Target target);

  // Ends `target` gently first: SIGTERM (and SIGCONT, so that a stopped member acts on it), then,
  // once the child has exited or `grace` has passed, kill_and_reap(target). The child stays
  // unreaped until that SIGKILL, so a member of its group that outlived it or ignored SIGTERM is
  // still reached by it. Captured output is read and dropped meanwhile, as by kill_and_reap.
  // Returns how the child ended.
  std::expected<ExitStatus, ProcessError> terminate_and_reap(Target target,
                                                             std::chrono::milliseconds grace);

 private:
  friend std::expected<ChildProcess, ProcessError> spawn(const SpawnOptions& options,
                                                         OnDrop on_drop);
  ChildProcess(pid_t pid, os::UniqueFd pidfd, os::UniqueFd out, os::UniqueFd err, bool own_group,
               OnDrop on_drop);
  std::expected<ExitStatus, ProcessError> reap();
  void drop();

  pid_t pid_ = -1;
  os::UniqueFd pidfd_;  // valid while the child is unreaped
  os::UniqueFd out_;    // read end of captured standard output, while open
  os::UniqueFd err_;    // read end of captured standard error, while open
  std::string out_text_;
  std::string err_text_;
  bool exited_ = false;  // the pidfd has reported the child's end (not yet reaped)
  bool own_group_ = false;
  OnDrop on_drop_ = OnDrop::kill;
};

}  // namespace vesk::platform::process
