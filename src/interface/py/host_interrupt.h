#pragma once

// The host's Ctrl-C while a call waits for work it handed to a runtime. The calling thread keeps
// the interpreter lock while it waits, so it is the one that runs the handlers of the host's
// pending signals; what they raise is kept and raised once the work has finished.

#include <Python.h>

#include <chrono>
#include <expected>
#include <type_traits>
#include <utility>

#include "interface/py/call_frame.h"
#include "interface/py/host_error.h"
#include "interface/py/py_ref.h"
#include "platform/process/host_interrupts.h"
#include "platform/task/runtime.h"
#include "platform/task/task_error.h"
#include "platform/task/task_handle.h"

namespace vesk::interface::py {

// How often a call that waits for its work runs the handlers of the host's pending signals.
inline constexpr std::chrono::milliseconds signal_check_interval{50};

class HostInterrupt {
 public:
  HostInterrupt() = default;
  HostInterrupt(const HostInterrupt&) = delete;
  HostInterrupt& operator=(const HostInterrupt&) = delete;

  // Runs the handlers of the host's pending signals (on the main thread only; elsewhere this
  // does nothing). True when one of them raised an exception (KeyboardInterrupt for Ctrl-C, or
  // whatever the host's own handler raises): the first such exception is kept, later ones are
  // dropped, and the interpreter is left without a current exception.
  bool check();

  bool raised() const { return static_cast<bool>(type_); }

  // Makes the kept exception the interpreter's current one again, for the call to raise:
  // HostError::Pending. Requires raised().
  HostError restore();

 private:
  PyRef type_;
  PyRef value_;
  PyRef traceback_;
};

// Runs `work` on `runtime`'s pool for blocking calls while the calling thread waits, checking the
// host's pending signals. Each interrupt of the host is announced to the work under way
// (platform::process::announce_host_interrupt, the one way it reaches running work): children in
// a process group of their own (stages, command conditions), which no longer get the terminal's
// Ctrl-C, get SIGINT as they would have from the terminal, and warehouse operations end; the work
// then ends as they decide. Answers the work's result, or the host's exception
// (HostError::Pending) when it was interrupted meanwhile, or the panic of work that threw.
template <typename F>
auto run_passing_interrupts(platform::task::Runtime& runtime, F&& work)
    -> std::expected<platform::task::detail::work_result_t<F>, HostError> {
  auto task = runtime.spawn_blocking(std::forward<F>(work));
  HostInterrupt interrupt;
  auto finished = task.wait_for(signal_check_interval);
  while (!finished) {
    if (interrupt.check()) platform::process::announce_host_interrupt();
    finished = task.wait_for(signal_check_interval);
  }
  if (interrupt.raised()) return std::unexpected(interrupt.restore());
  auto& outcome = *finished;
  if (!outcome) return std::unexpected(panic_of(outcome.error()));
  if constexpr (std::is_void_v<platform::task::detail::work_result_t<F>>) {
    return {};
  } else {
    return std::move(*outcome);
  }
}

}  // namespace vesk::interface::py
