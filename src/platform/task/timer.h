#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace vesk::platform::task {

// Blocks the calling thread until `deadline` (of any clock) or until `stop` is requested.
// Returns true when the full time elapsed, false when the stop came first.
template <typename Clock, typename Duration>
bool sleep_until(std::chrono::time_point<Clock, Duration> deadline, std::stop_token stop = {}) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

template <typename Rep, typename Period>
bool sleep_for(std::chrono::duration<Rep, Period> duration, std::stop_token stop = {}) {
  return sleep_until(std::chrono::steady_clock::now() + duration, std::move(stop));
}

}  // namespace vesk::platform::task
