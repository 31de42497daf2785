#include "runtime/warehouse/poll_until_finished.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace vesk::runtime::warehouse {
namespace {

constexpr std::chrono::milliseconds first_pause{250};
constexpr std::chrono::milliseconds longest_pause{5000};

}  // namespace

std::expected<bool, ConnectionError> poll_until_finished(
    std::chrono::nanoseconds limit,
    const std::function<std::expected<bool, ConnectionError>()>& poll, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  // A limit too long for the clock waits as long as the clock can count.
  const Clock::time_point deadline =
      limit > Clock::time_point::max() - start ? Clock::time_point::max() : start + limit;
  std::chrono::nanoseconds pause = first_pause;
  while (true) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    // Only a stop request ends the pause early.
    woken.wait_for(lock, stop, std::min(pause, std::chrono::nanoseconds(deadline - now)),
                   [] { return false; });
    if (stop.stop_requested()) {
      return std::unexpected(
          ConnectionError{ConnectionError::QueryFailed{"query stopped before it finished"}});
    }
    pause = std::min<std::chrono::nanoseconds>(pause * 2, longest_pause);
    auto finished = poll();
    if (!finished) return std::unexpected(std::move(finished.error()));
    if (*finished) return true;
  }
}

}  // namespace vesk::runtime::warehouse
