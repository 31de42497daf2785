#pragma once

#include <sys/types.h>

#include "platform/os/unique_fd.h"

namespace vesk::platform::process {

// A child whose owner stopped waiting for it, with everything needed to see it to its end.
struct Orphan {
  pid_t pid;
  os::UniqueFd pidfd;  // valid while the child is unreaped: only the reaper reaps it now
  os::UniqueFd out;    // read ends of captured streams still open, drained and discarded
  os::UniqueFd err;
};

// Hands a child to the process-wide reaper, which reaps it when it ends (and reads its captured
// streams to their end meanwhile, so that the child is not killed by a broken pipe). The reaper
// is one thread, started by the first hand-over (never at import) and joined at process exit.
// The reaper never signals a child. Should no thread be available, the caller waits for the
// child itself instead. Thread-safe.
void hand_to_reaper(Orphan orphan);

}  // namespace vesk::platform::process
