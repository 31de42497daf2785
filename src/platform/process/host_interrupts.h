#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>

namespace vesk::platform::process {

// The host's interrupt (Ctrl-C), and the one way it reaches running work. Whoever hears it
// announces it here: the module's entry while a call waits for its work, and serve's signal
// listener for a Ctrl-C typed at the terminal. Every piece of work that waits subscribes here
// itself, at its start, and sees only the interrupts announced after that:
//  - a wait for a child process (a command condition; a sync's stages, through one watcher from
//    the sync's start, so that an interrupt between two stages reaches the next) through a
//    watcher, and the child gets SIGINT for each interrupt, as it would have from the terminal
//    had it not left the foreground process group for a group of its own;
//  - a wait on a service (a warehouse operation's requests, its token's fetch, the pauses between
//    its polls, the cancel of what it left running) through the token of the next interrupt,
//    which ends it.
// Nothing hands an interrupt down from caller to callee: the interrupt is the process's, so one
// announcement reaches every piece of work under way, however many run at once and however deep
// below the call they are. The one thing handed down is where a call's count starts: work that
// must also heed an interrupt announced before it got to subscribe (an export, which then starts
// nothing) is given the token, or the mark, that the module's entry took at the call's first
// moment. A caller's own stop (an abandoned task, serve's shutdown, a deadline) is the caller's
// to hand down, as a std::stop_token.

// Announces one interrupt of the host: every watcher sees it, and every token taken before it is
// stopped (their callbacks run on this thread). Any thread.
void announce_host_interrupt();

// A poll for WaitOptions::interrupt_requested: true once for each interrupt announced after the
// watcher was made (several announced between two polls are one). Each watcher keeps its own
// count, shared by its copies, so every waiting child sees every interrupt; one thread polls it at
// a time.
std::function<bool()> host_interrupt_watcher();

// A token stopped by the first interrupt announced after this call, for work that waits on other
// things than children (a warehouse request, a token's fetch) and gives up once the host is
// interrupted. Any thread.
std::stop_token next_host_interrupt();

// How many interrupts have been announced so far in the process: a mark from which work that
// reacts only to a later interrupt counts (host_interrupt_number). Any thread.
std::uint64_t host_interrupts_announced();

// A token stopped by the announcement of the process's interrupt number `number` (the first one
// announced is number 1), or already stopped when that one has been announced: with the mark
// `m` of host_interrupts_announced, number m + 2 is the second interrupt after the mark. Any
// thread.
std::stop_token host_interrupt_number(std::uint64_t number);

}  // namespace vesk::platform::process
