#pragma once

#include <functional>
#include <stop_token>

namespace vesk::runtime::sync::command {

// How the caller reaches a running stage. Every stage runs in a process group of its own (so that
// a time-out or an abandoned sync kills the stage's descendants too); such a group no longer gets
// the terminal's Ctrl-C, which the caller passes on through `interrupt_requested`.
struct StageControl {
  // Abandonment: once a stop is requested, the running stage is killed with its whole process
  // group and the call returns at once (SyncError::Io "Operation canceled (os error 125)"); no
  // further stage starts. Noticed within about 100 ms.
  std::stop_token stop;
  // Polled on the waiting thread while a stage runs (about every 100 ms, and at once when a signal
  // interrupts the wait); each time it returns true, SIGINT goes to the stage's process group.
  // Empty: interrupts are not passed on.
  std::function<bool()> interrupt_requested;
};

}  // namespace vesk::runtime::sync::command
