#pragma once

#include <functional>
#include <stop_token>

namespace vesk::platform::process {

// The host's Ctrl-C, for children that run in a process group of their own. The terminal sends
// its SIGINT to the foreground group only, which such a child has left; a caller that notices the
// host's interrupt announces it here, and every child waited for with a watcher's
// `interrupt_requested` gets SIGINT, as it would have from the terminal. Process-wide, so that a
// call which runs many children at once (an evaluation of many assets) reaches all of them.

// Counts one interrupt of the host. Any thread; cheap.
void announce_host_interrupt();

// A poll for WaitOptions::interrupt_requested: true once for each interrupt announced after the
// watcher was made. Each watcher keeps its own count, so every waiting child sees every interrupt.
std::function<bool()> host_interrupt_watcher();

// A token stopped by the first interrupt announced after this call, for work that waits on other
// things than children (a warehouse query polling its service) and gives up once the host is
// interrupted. Any thread.
std::stop_token next_host_interrupt();

}  // namespace vesk::platform::process
