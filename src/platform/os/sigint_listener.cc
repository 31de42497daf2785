#include "platform/os/sigint_listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <utility>

#include "platform/os/os_error.h"

namespace vesk::platform::os {
namespace {

// The handler adds one of these to the eventfd's counter; the reader splits the sum again. A
// counter never reaches 2^32 signals of one kind between two reads.
constexpr std::uint64_t process_signal = 1;
constexpr std::uint64_t terminal_signal = std::uint64_t{1} << 32;

// Shared with the handler, so lock-free atomics only.
std::atomic<int> g_event_fd{-1};
std::atomic<int> g_in_handler{0};
std::atomic<bool> g_installed{false};
// The first signal the handler saw since the install; 0 before any.
std::atomic<int> g_first_signal{0};

// The signals handled, in the order they are installed; the previous action of each is written by
// install and read by the destructor (one listener only).
constexpr int signals[] = {SIGINT, SIGTERM};
constexpr int signal_count = static_cast<int>(std::size(signals));
struct sigaction g_previous[signal_count] {};

static_assert(std::atomic<int>::is_always_lock_free);

void on_signal(int signal_number, siginfo_t* info, void* /*context*/) {
  const int saved_errno = errno;
  // Counted before the descriptor is read: the destructor clears the descriptor and then waits
  // for the count to drop, so it never closes a descriptor that a handler is about to write.
  g_in_handler.fetch_add(1);
  const int fd = g_event_fd.load();
  if (fd >= 0) {
    // Recorded before the count, so that whoever sees the count sees which signal came first.
    int none = 0;
    g_first_signal.compare_exchange_strong(none, signal_number);
    const bool from_terminal =
        signal_number == SIGINT && info != nullptr && info->si_code == SI_KERNEL;
    const std::uint64_t value = from_terminal ? terminal_signal : process_signal;
    [[maybe_unused]] const ssize_t written = ::write(fd, &value, sizeof value);
  }
  g_in_handler.fetch_sub(1);
  errno = saved_errno;
}

}  // namespace

std::expected<std::unique_ptr<SigintListener>, std::error_code> SigintListener::install(
    OnTerminalSigint on_terminal_sigint) {
  if (g_installed.exchange(true))
    return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
  UniqueFd events(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  UniqueFd quit(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!events || !quit) {
    const std::error_code error = last_os_error();
    g_installed = false;
    return std::unexpected(error);
  }
  std::unique_ptr<SigintListener> listener;
  try {
    listener = std::make_unique<SigintListener>(PrivateTag{}, std::move(events), std::move(quit),
                                                std::move(on_terminal_sigint));
  } catch (const std::system_error& e) {  // the reading thread did not start
    g_installed = false;
    return std::unexpected(e.code());
  }
  g_first_signal = 0;
  g_event_fd = listener->events_.get();
  struct sigaction action {};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : signals) {
    if (::sigaction(signal_number, &action, &g_previous[listener->installed_]) != 0) {
      const std::error_code error = last_os_error();
      // The listener's destructor puts back the actions replaced so far, ends the thread and
      // frees the slot.
      return std::unexpected(error);
    }
    ++listener->installed_;
  }
  return listener;
}

SigintListener::SigintListener(PrivateTag, UniqueFd events, UniqueFd quit,
                               OnTerminalSigint on_terminal_sigint)
    : events_(std::move(events)),
      quit_(std::move(quit)),
      on_terminal_sigint_(std::move(on_terminal_sigint)) {
  reader_ = std::thread([this] { read_loop(); });
}

SigintListener::~SigintListener() {
  for (int i = installed_ - 1; i >= 0; --i) ::sigaction(signals[i], &g_previous[i], nullptr);
  g_event_fd = -1;
  while (g_in_handler.load() != 0) std::this_thread::yield();
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(quit_.get(), &one, sizeof one);
  reader_.join();
  g_installed = false;
}

void SigintListener::read_loop() {
  for (;;) {
    pollfd fds[2] = {{events_.get(), POLLIN, 0}, {quit_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t value = 0;
      if (::read(events_.get(), &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
        const std::uint64_t terminal = value >> 32;
        {
          std::lock_guard lock(mu_);
          count_ += terminal + (value & 0xffffffffU);
          terminal_->fetch_add(terminal);
        }
        cv_.notify_all();
        if (on_terminal_sigint_) {
          for (std::uint64_t i = 0; i < terminal; ++i) on_terminal_sigint_();
        }
      }
    }
    if ((fds[1].revents & POLLIN) != 0) return;
  }
}

bool SigintListener::wait(std::stop_token stop) {
  std::unique_lock lock(mu_);
  return cv_.wait(lock, stop, [this] { return count_ > 0; });
}

int SigintListener::first_signal() const { return g_first_signal.load(); }

std::uint64_t SigintListener::count() const {
  std::lock_guard lock(mu_);
  return count_;
}

}  // namespace vesk::platform::os
