#include "platform/task/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace vesk::platform::task {

std::size_t default_parallelism() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

void parallel_for(std::size_t count, std::size_t threads,
                  const std::function<void(std::size_t)>& body, std::size_t min_parallel) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) body(i);
  };
  std::size_t helpers = 0;
  if (count >= min_parallel && threads > 1) helpers = std::min(threads, count) - 1;
  std::vector<std::jthread> started;
  started.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      started.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads started, and this one, do the rest
    }
  }
  work();
  // The jthreads join as `started` goes out of scope, after every index was taken.
}

}  // namespace vesk::platform::task
