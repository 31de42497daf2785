#include "runtime/warehouse/poll_until_finished.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace vesk::runtime::warehouse {
namespace {

constexpr std::chrono::nanoseconds first_pause = std::chrono::milliseconds(250);
constexpr std::chrono::nanoseconds longest_pause = std::chrono::seconds(5);
// The most time kept for the last poll before the end of the time left.
constexpr std::chrono::nanoseconds last_poll_room = std::chrono::seconds(1);

// The pacing of poll_until_finished: true once `poll` answered true, false when the time ran out
// first, or the failure of an abandoned operation or of a poll with time left.
std::expected<bool, ConnectionError> pace(
    const OperationLimit& limit,
    const std::function<std::expected<bool, ConnectionError>()>& poll) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  const auto stopped = [&] { return std::unexpected(limit.failure("query")); };
  std::chrono::nanoseconds pause = first_pause;
  bool polled_last = false;
  while (true) {
    if (limit.abandoned()) return stopped();
    const std::chrono::nanoseconds left = limit.left();
    if (left <= std::chrono::nanoseconds::zero()) return false;
    const std::chrono::nanoseconds room = std::min(left / 2, last_poll_room);
    const bool last = polled_last || pause >= left - room;
    // Only a stop (or an interrupt) ends the pause early. After the last poll the time left is
    // waited out, so that a caller's deadline, when it is the earlier, ends the wait as the
    // caller's.
    woken.wait_for(lock, limit.stop_token(),
                   polled_last ? left
                   : last      ? left - room
                               : pause,
                   [] { return false; });
    if (polled_last) continue;
    if (limit.abandoned()) return stopped();
    pause = std::min(pause * 2, longest_pause);
    auto finished = poll();
    if (!finished) {
      if (limit.abandoned()) return stopped();
      if (limit.left() <= std::chrono::nanoseconds::zero()) return false;
      return std::unexpected(std::move(finished.error()));
    }
    if (*finished) return true;
    polled_last = last;
  }
}

}  // namespace

std::expected<void, ConnectionError> poll_until_finished(
    const OperationLimit& limit, std::string_view what,
    const std::function<std::expected<bool, ConnectionError>()>& poll,
    const std::function<void()>& left_running) {
  auto finished = pace(limit, poll);
  if (finished && *finished) return {};
  ConnectionError failure = finished ? limit.failure(what) : std::move(finished.error());
  left_running();
  return std::unexpected(std::move(failure));
}

}  // namespace vesk::runtime::warehouse
