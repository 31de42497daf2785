#include "platform/os/run_on_threads.h"

#include <system_error>
#include <thread>
#include <vector>

namespace vesk::platform::os {

void run_on_threads(std::size_t threads, const std::function<void()>& work) {
  const std::size_t helpers = threads > 1 ? threads - 1 : 0;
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
  // The jthreads join as `started` goes out of scope.
}

}  // namespace vesk::platform::os
