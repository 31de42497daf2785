#pragma once

#include <functional>
#include <stop_token>

#include "platform/process/host_interrupts.h"

namespace vesk::runtime::sync::command {

// How a running stage is reached. Every stage runs in a process group of its own (so that a
// time-out or an abandoned sync kills the stage's descendants too); such a group no longer gets
// the terminal's Ctrl-C, so the host's interrupt is passed on to it, as it reaches all running
// work (platform/process/host_interrupts.h).
struct StageControl {
  // Abandonment: once a stop is requested, the running stage is killed with its whole process
  // group and the call returns at once (SyncError::Io "Operation canceled (os error 125)"); no
  // further stage starts. Noticed within about 100 ms.
  std::stop_token stop{};
  // Polled on the waiting thread while a stage runs (about every 100 ms, and at once when a signal
  // interrupts the wait); each time it returns true, SIGINT goes to the stage's process group.
  // The host's interrupts announced since the control was made: a sync makes one control for all
  // its stages (its copies share what they have seen), so that an interrupt that comes while no
  // stage runs reaches the next stage as soon as it starts.
  std::function<bool()> interrupt_requested = platform::process::host_interrupt_watcher();
};

}  // namespace vesk::runtime::sync::command
