/*
 * Calls `poll` until it reports an end or fails, or until the limit has passed, sleeping before
 * each call.
 */
#include "runtime/kind/connection/poll_until_finished.h"

#include <algorithm>
#include <thread>

namespace vesk::runtime::kind::connection {
namespace {

// The pauses double up to the cap: 250, 500, 1000, 2000, 4000, then 5000 ms each.
constexpr std::chrono::milliseconds first_pause{250};
constexpr std::chrono::milliseconds longest_pause{5000};

}  // namespace

std::expected<bool, ConnectionError> poll_until_finished(
    std::chrono::nanoseconds limit,
    const std::function<std::expected<bool, ConnectionError>()>& poll) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  // A limit too long for the clock waits as long as the clock can count.
  const Clock::time_point deadline =
      limit > Clock::time_point::max() - start ? Clock::time_point::max() : start + limit;
  std::chrono::nanoseconds pause = first_pause;
  while (true) {
    const Clock::time_point now = Clock::now();
    // Tested before each sleep, so a limit of zero returns false without a poll.
    if (now >= deadline) return false;
    // The last sleep is cut to the time left, which gives one more poll at about the deadline.
    std::this_thread::sleep_for(std::min(pause, std::chrono::nanoseconds(deadline - now)));
    pause = std::min<std::chrono::nanoseconds>(pause * 2, longest_pause);
    auto finished = poll();
    if (!finished) return std::unexpected(std::move(finished.error()));
    if (*finished) return true;
  }
}

}  // namespace vesk::runtime::kind::connection
