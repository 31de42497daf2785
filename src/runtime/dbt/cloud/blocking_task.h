#pragma once

#include <stdexcept>
#include <utility>

#include "platform/task/task_handle.h"

namespace vesk::runtime::dbt::cloud {

// The text of a pooled dbt Cloud task that ended without a value.
inline constexpr const char* blocking_task_panicked = "spawn_blocking panicked";

// Waits for a task that runs on the pool for blocking calls and returns its value. The work reports
// every failure through that value, so a task that ends without one (its work threw, or it was
// cancelled as its runtime shut down) is a fault of the program, not a dbt Cloud error: it stops
// the caller by throwing std::runtime_error("spawn_blocking panicked"), which the runtime's
// block_on and the module layer report as a panic. It never ends the process.
template <typename T>
T wait_blocking(platform::task::TaskHandle<T>& task) {
  auto outcome = task.wait();
  if (!outcome) throw std::runtime_error(blocking_task_panicked);
  return std::move(*outcome);
}

}  // namespace vesk::runtime::dbt::cloud
