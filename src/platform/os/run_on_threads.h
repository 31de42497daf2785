#pragma once

#include <cstddef>
#include <functional>

namespace vesk::platform::os {

// Runs `work` on the calling thread and on up to `threads` - 1 helper threads started for the
// call; returns once every run has returned. Each run is meant to take its share of some common
// work (the next index, taken in turn) until none is left, so that fewer threads still finish it:
// when a helper cannot be started, the ones started and the calling thread do the rest. `work`
// must not throw.
void run_on_threads(std::size_t threads, const std::function<void()>& work);

}  // namespace vesk::platform::os
