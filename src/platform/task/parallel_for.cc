/*
 * Spreads an index range over threads that draw from one shared atomic counter, so a slow index
 * holds up only the thread running it.
 */
#include "platform/task/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/os/run_on_threads.h"

namespace vesk::platform::task {

std::size_t default_parallelism() {
  // hardware_concurrency() may return 0 when unknown, which becomes 1; 32 becomes 8.
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

void parallel_for(std::size_t count, std::size_t threads,
                  const std::function<void(std::size_t)>& body, std::size_t min_parallel) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) body(i);
  };
  std::size_t runs = 1;
  if (count >= min_parallel && threads > 1) runs = std::min(threads, count);
  os::run_on_threads(runs, work);
}

}  // namespace vesk::platform::task
