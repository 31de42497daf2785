#include "platform/process/reaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process/pipe.h"

namespace vesk::platform::process {
namespace {

// Process-wide because a dropped child may outlive every object of the caller that started it,
// and one thread can watch any number of them. Written only through adopt(); created on the
// first hand-over.
class Reaper {
 public:
  Reaper()
      : owner_(::getpid()),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        worker_([this](std::stop_token stop) { run(stop); }) {}

  ~Reaper() {
    // A process forked from the owner has a copy of this object but not its thread.
    if (::getpid() != owner_) {
      worker_.detach();
      return;
    }
    worker_.request_stop();
    wake();
  }

  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  void adopt(Orphan orphan) {
    {
      std::lock_guard lock(mu_);
      incoming_.push_back(std::move(orphan));
    }
    wake();
  }

 private:
  void wake() {
    if (!wake_) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof one);
  }

  void run(std::stop_token stop);

  const pid_t owner_;
  os::UniqueFd wake_;  // eventfd; when none could be made, the loop looks in on a timer instead
  std::mutex mu_;
  std::vector<Orphan> incoming_;  // guarded by mu_
  std::jthread worker_;           // last: joined before the members above are destroyed
};

// Reaps the orphan's child if it has ended; true once it is reaped (or cannot be waited for).
bool try_reap(Orphan& orphan) {
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(orphan.pid, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  return result != 0;
}

void Reaper::run(std::stop_token stop) {
  using namespace std::chrono_literals;
  struct Watch {
    Orphan* orphan;
    os::UniqueFd* fd;  // one of the orphan's descriptors
  };
  std::vector<Orphan> watched;
  std::vector<pollfd> fds;
  std::vector<Watch> watches;  // watches[i] belongs to fds[i + 1]; fds[0] is the wake-up
  while (!stop.stop_requested()) {
    {
      std::lock_guard lock(mu_);
      for (Orphan& orphan : incoming_) watched.push_back(std::move(orphan));
      incoming_.clear();
    }
    fds.assign(1, pollfd{wake_.get(), POLLIN, 0});
    watches.clear();
    for (Orphan& orphan : watched) {
      for (os::UniqueFd* fd : {&orphan.pidfd, &orphan.out, &orphan.err}) {
        if (!*fd) continue;
        fds.push_back(pollfd{fd->get(), POLLIN, 0});
        watches.push_back(Watch{&orphan, fd});
      }
    }
    const int timeout_ms = wake_ ? -1 : 100;
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
      // Only a signal or exhausted kernel memory makes poll fail; look again shortly.
      if (errno != EINTR) std::this_thread::sleep_for(100ms);
      continue;
    }
    if (fds[0].revents != 0) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t got = ::read(wake_.get(), &count, sizeof count);
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const Watch& watch = watches[i - 1];
      if (watch.fd == &watch.orphan->pidfd) {
        if (try_reap(*watch.orphan)) watch.fd->reset();
      } else {
        auto more = read_available(watch.fd->get(), nullptr);
        if (!more || !*more) watch.fd->reset();
      }
    }
    std::erase_if(watched, [](const Orphan& o) { return !o.pidfd && !o.out && !o.err; });
  }
}

Reaper& reaper() {
  static Reaper instance;
  return instance;
}

}  // namespace

void hand_to_reaper(Orphan orphan) {
  Reaper* instance = nullptr;
  try {
    instance = &reaper();
  } catch (const std::system_error&) {
    // No thread could be started (the next hand-over tries again).
  }
  if (instance != nullptr) {
    instance->adopt(std::move(orphan));
    return;
  }
  // Rather than leave a zombie, see the child to its end here, however long that takes.
  orphan.out.reset();
  orphan.err.reset();
  if (orphan.pidfd) {
    while (::waitpid(orphan.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace vesk::platform::process
