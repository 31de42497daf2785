#include "platform/process/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>
extern "C" {
// glibc 2.36's header lacks the C linkage block.
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "platform/process/pipe.h"
#include "platform/process/reaper.h"

namespace vesk::platform::process {
namespace {

using Clock = std::chrono::steady_clock;

std::unexpected<ProcessError> wait_error(int error_number) {
  return std::unexpected(ProcessError{ProcessError::Wait{error_number}});
}

// Milliseconds for poll() until `when`: 0 once it has come, rounded up so that a wake-up is never
// early, capped at what poll() takes.
int poll_timeout(std::optional<Clock::time_point> when) {
  if (!when) return -1;
  const Clock::time_point now = Clock::now();
  if (*when <= now) return 0;
  const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*when - now).count();
  return static_cast<int>(std::min<decltype(remaining)>(remaining, INT_MAX));
}

}  // namespace

ChildProcess::ChildProcess(pid_t pid, os::UniqueFd pidfd, os::UniqueFd out, os::UniqueFd err,
                           bool own_group, OnDrop on_drop)
    : pid_(pid),
      pidfd_(std::move(pidfd)),
      out_(std::move(out)),
      err_(std::move(err)),
      own_group_(own_group),
      on_drop_(on_drop) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      pidfd_(std::move(other.pidfd_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      out_text_(std::move(other.out_text_)),
      err_text_(std::move(other.err_text_)),
      exited_(other.exited_),
      own_group_(other.own_group_),
      on_drop_(other.on_drop_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this == &other) return *this;
  drop();
  pid_ = other.pid_;
  pidfd_ = std::move(other.pidfd_);
  out_ = std::move(other.out_);
  err_ = std::move(other.err_);
  out_text_ = std::move(other.out_text_);
  err_text_ = std::move(other.err_text_);
  exited_ = other.exited_;
  own_group_ = other.own_group_;
  on_drop_ = other.on_drop_;
  return *this;
}

ChildProcess::~ChildProcess() { drop(); }

void ChildProcess::drop() {
  if (!pidfd_) return;
  if (on_drop_ == OnDrop::kill) {
    (void)signal(SIGKILL, Target::group);
    out_.reset();
    err_.reset();
  }
  // A child that has already ended with nothing left to read needs no reaper.
  if (!out_ && !err_) {
    pid_t reaped;
    do {
      reaped = ::waitpid(pid_, nullptr, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != 0) {
      pidfd_.reset();
      return;
    }
  }
  hand_to_reaper(Orphan{pid_, std::move(pidfd_), std::move(out_), std::move(err_)});
}

std::expected<std::optional<Completed>, ProcessError> ChildProcess::wait(
    const WaitOptions& options) {
  if (!pidfd_) return wait_error(ECHILD);
  // A stop request wakes the poll below through an eventfd, from whichever thread requests it.
  os::UniqueFd stop_wake;
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  if (options.stop.stop_possible()) {
    stop_wake = os::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop_wake) return wait_error(errno);
    on_stop.emplace(options.stop, [fd = stop_wake.get()] {
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
    });
  }
  Clock::time_point next_check = Clock::now();  // when interrupt_requested is asked next
  for (;;) {
    if (options.interrupt_requested && Clock::now() >= next_check) {
      next_check = Clock::now() + options.interrupt_poll_interval;
      // Failing to pass the interrupt on leaves nothing to do but go on waiting.
      if (options.interrupt_requested()) (void)interrupt();
    }

    pollfd fds[4];
    os::UniqueFd* owners[4];
    nfds_t count = 0;
    for (os::UniqueFd* fd : {&out_, &err_}) {
      if (!*fd) continue;
      fds[count] = pollfd{fd->get(), POLLIN, 0};
      owners[count++] = fd;
    }
    if (!exited_) {
      fds[count] = pollfd{pidfd_.get(), POLLIN, 0};
      owners[count++] = &pidfd_;
    }
    if (count == 0) break;
    if (stop_wake) {
      fds[count] = pollfd{stop_wake.get(), POLLIN, 0};
      owners[count++] = &stop_wake;
    }

    std::optional<Clock::time_point> wake_at = options.deadline;
    if (options.interrupt_requested)
      wake_at = wake_at ? std::min(*wake_at, next_check) : next_check;
    if (::poll(fds, count, poll_timeout(wake_at)) < 0) {
      if (errno != EINTR) return wait_error(errno);
      next_check = Clock::now();  // a signal may be the host's Ctrl-C: look at once
      continue;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0 || owners[i] == &stop_wake) continue;
      if (owners[i] == &pidfd_) {
        exited_ = true;
        continue;
      }
      std::string* sink = owners[i] == &out_ ? &out_text_ : &err_text_;
      auto more = read_available(owners[i]->get(), sink);
      if (!more) return wait_error(more.error());
      if (!*more) owners[i]->reset();
    }
    if (exited_ && !out_ && !err_) break;
    if (options.stop.stop_requested()) return std::nullopt;
    if (options.deadline && Clock::now() >= *options.deadline) return std::nullopt;
  }
  auto status = reap();
  if (!status) return std::unexpected(status.error());
  return Completed{*status, std::move(out_text_), std::move(err_text_)};
}

std::expected<void, ProcessError> ChildProcess::signal(int signal_number, Target target) {
  if (!pidfd_) return std::unexpected(ProcessError{ProcessError::Signal{ESRCH}});
  // The child is unreaped, so its pid, and the group named after it, cannot have been recycled.
  const int result = target == Target::group && own_group_
                         ? ::kill(-pid_, signal_number)
                         : ::pidfd_send_signal(pidfd_.get(), signal_number, nullptr, 0);
  if (result != 0 && errno != ESRCH) {
    return std::unexpected(ProcessError{ProcessError::Signal{errno}});
  }
  return {};
}

std::expected<void, ProcessError> ChildProcess::interrupt() {
  return signal(SIGINT, Target::group);
}

std::expected<ExitStatus, ProcessError> ChildProcess::kill_and_reap(Target target) {
  if (!pidfd_) return wait_error(ECHILD);
  out_.reset();
  err_.reset();
  out_text_.clear();
  err_text_.clear();
  if (auto sent = signal(SIGKILL, target); !sent) return std::unexpected(sent.error());
  while (!exited_) {
    pollfd fd{pidfd_.get(), POLLIN, 0};
    if (::poll(&fd, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return wait_error(errno);
    }
    if (fd.revents != 0) exited_ = true;
  }
  return reap();
}

std::expected<ExitStatus, ProcessError> ChildProcess::terminate_and_reap(
    Target target, std::chrono::milliseconds grace) {
  if (!pidfd_) return wait_error(ECHILD);
  // A failed SIGTERM leaves the SIGKILL below to end it.
  if (signal(SIGTERM, target)) (void)signal(SIGCONT, target);
  const Clock::time_point deadline = Clock::now() + grace;
  while (!exited_) {
    // The captured streams are drained (and dropped) meanwhile: a child writing as it ends must
    // neither block on a full pipe nor die of a closed one.
    pollfd fds[3];
    os::UniqueFd* owners[3];
    nfds_t count = 0;
    for (os::UniqueFd* fd : {&pidfd_, &out_, &err_}) {
      if (!*fd) continue;
      fds[count] = pollfd{fd->get(), POLLIN, 0};
      owners[count++] = fd;
    }
    const int ready = ::poll(fds, count, poll_timeout(deadline));
    if (ready == 0) break;  // the grace is over
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (owners[i] == &pidfd_) {
        exited_ = true;
        continue;
      }
      auto more = read_available(owners[i]->get(), nullptr);
      if (!more || !*more) owners[i]->reset();
    }
  }
  return kill_and_reap(target);
}

std::expected<ExitStatus, ProcessError> ChildProcess::reap() {
  // The pidfd has reported the end, so the child is a zombie now and WNOHANG finds it; a blocking
  // wait is the fallback should it not.
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped == 0) reaped = ::waitpid(pid_, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0) return wait_error(errno);
  pidfd_.reset();
  out_.reset();
  err_.reset();
  return ExitStatus::from_wait_status(status);
}

}  // namespace vesk::platform::process
