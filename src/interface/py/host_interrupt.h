#pragma once

// The host's Ctrl-C while a call waits for work it handed to a runtime. The calling thread keeps
// the interpreter lock while it waits, so it is the one that runs the handlers of the host's
// pending signals; what they raise is kept and raised once the work has finished.

#include <Python.h>

#include <chrono>
#include <expected>
#include <functional>

#include "interface/py/host_error.h"
#include "interface/py/py_ref.h"
#include "platform/task/task_error.h"
#include "platform/task/task_handle.h"

namespace vesk::interface::py {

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

// Waits for `task` to finish while checking the host's pending signals about every `poll`; each
// check whose handler raised calls `on_interrupt` (which passes the interrupt on to the work) and
// the wait goes on. Returns the task's outcome; `interrupt` tells whether the host was
// interrupted meanwhile.
template <typename T>
std::expected<T, platform::task::JoinError> wait_checking_signals(
    platform::task::TaskHandle<T>& task, HostInterrupt& interrupt,
    const std::function<void()>& on_interrupt,
    std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
  for (;;) {
    if (auto outcome = task.wait_for(poll)) return std::move(*outcome);
    if (interrupt.check()) on_interrupt();
  }
}

}  // namespace vesk::interface::py
