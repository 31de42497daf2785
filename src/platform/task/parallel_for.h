#pragma once

#include <cstddef>
#include <functional>

namespace vesk::platform::task {

// The number of threads worth using for CPU-bound work: the hardware's concurrency, at least 1
// and at most 8.
std::size_t default_parallelism();

// Calls body(i) once for each i in [0, count), on the calling thread and up to `threads` - 1
// helper threads started for the call, each taking the next index in turn; returns once every
// call has returned. The calls may run in any order and at the same time, so `body` must only
// touch what index i owns or what is safe to share; it must not throw. Runs everything on the
// calling thread when `threads` is 1, when `count` is below `min_parallel`, or when no thread can
// be started.
void parallel_for(std::size_t count, std::size_t threads,
                  const std::function<void(std::size_t)>& body, std::size_t min_parallel = 2);

}  // namespace vesk::platform::task
