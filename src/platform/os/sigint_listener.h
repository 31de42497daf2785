#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include "platform/os/unique_fd.h"

namespace vesk::platform::os {

// Ctrl-C and SIGTERM for a call that runs for hours inside a host program: while it lives, the
// process's SIGINT and SIGTERM actions are a handler of our own, and the previous actions (the
// host's) are put back when it is destroyed, so the host's Ctrl-C and SIGTERM work again
// afterwards.
//
// The handler only writes to an eventfd (async-signal-safe); a thread of the listener reads it and
// counts. A SIGINT from the terminal (si_code SI_KERNEL: the tty driver sent it to the whole
// foreground process group) is counted apart from one sent to the process alone (kill, a
// supervisor), because only the first kind would also have reached child processes in their own
// process groups, and the caller may want to pass it on to them (OnTerminalSigint). A SIGTERM,
// which a supervisor sends to stop a service, counts as a SIGINT sent to the process alone.
//
// One listener at a time per process: a second install fails with EBUSY.
class SigintListener {
  struct PrivateTag {
    explicit PrivateTag() = default;
  };

 public:
  // Called on the listener's reading thread once for each SIGINT from the terminal, after it was
  // counted: how a caller passes those on.
  using OnTerminalSigint = std::function<void()>;

  static std::expected<std::unique_ptr<SigintListener>, std::error_code> install(
      OnTerminalSigint on_terminal_sigint = {});

  SigintListener(PrivateTag, UniqueFd events, UniqueFd quit, OnTerminalSigint on_terminal_sigint);
  SigintListener(const SigintListener&) = delete;
  SigintListener& operator=(const SigintListener&) = delete;
  // Restores the previous actions, waits for a handler still running on another thread, and stops
  // the reading thread.
  ~SigintListener();

  // Blocks until at least one SIGINT or SIGTERM arrived since the install (true), or `stop` is
  // requested first (false).
  bool wait(std::stop_token stop = {});

  // SIGINT or SIGTERM, whichever arrived first since the install; 0 before either did.
  int first_signal() const;

  // Every SIGINT and SIGTERM counted so far, and the SIGINTs of them that came from the terminal.
  std::uint64_t count() const;
  std::uint64_t terminal_count() const { return terminal_->load(); }
  // The terminal count itself, shared, so that it may be read after the listener is gone (it then
  // stays at its last value).
  std::shared_ptr<const std::atomic<std::uint64_t>> terminal_counter() const { return terminal_; }

 private:
  void read_loop();

  UniqueFd events_;  // the handler's eventfd
  UniqueFd quit_;    // an eventfd that ends read_loop
  OnTerminalSigint on_terminal_sigint_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::uint64_t count_ = 0;  // guarded by mu_
  std::shared_ptr<std::atomic<std::uint64_t>> terminal_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::thread reader_;
  // How many of our actions are in place (SIGINT's, then SIGTERM's): the destructor restores the
  // previous ones of those.
  int installed_ = 0;
};

}  // namespace vesk::platform::os
