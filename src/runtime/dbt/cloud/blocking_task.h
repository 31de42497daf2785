#pragma once

#include <expected>
#include <stdexcept>
#include <stop_token>
#include <utility>

#include "platform/task/task_handle.h"
#include "runtime/dbt/cloud/api_client.h"
#include "runtime/dbt/cloud/dbt_cloud_error.h"

namespace vesk::runtime::dbt::cloud {

// The text of a pooled dbt Cloud task that ended without a value.
inline constexpr const char* blocking_task_panicked = "spawn_blocking panicked";

// Waits for a task that runs on the pool for blocking calls and returns its value, or gives up
// once `stop` is requested (request_stopped()): the work, which owns copies of all it uses, runs
// on to its end, its requests ended by the same stop. The work reports every failure through its
// value, so a task that ends without one (its work threw, or it was cancelled as its runtime shut
// down) is a fault of the program, not a dbt Cloud error: it stops the caller by throwing
// std::runtime_error("spawn_blocking panicked"), which the runtime's block_on and the module layer
// report as a panic. It never ends the process.
template <typename T>
std::expected<T, DbtCloudError> wait_blocking(
    platform::task::TaskHandle<std::expected<T, DbtCloudError>>& task,
    const std::stop_token& stop) {
  auto outcome = task.wait(stop);
  if (!outcome) return std::unexpected(request_stopped());
  if (!*outcome) throw std::runtime_error(blocking_task_panicked);
  return std::move(**outcome);
}

}  // namespace vesk::runtime::dbt::cloud
