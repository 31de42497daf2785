/*
 * Starts and stops the two thread pools and feeds tasks to them. build() starts the workers,
 * enqueue() ties a task to the shutdown token before queuing it, and the destructor closes both
 * pools, requests the stop, then joins.
 */
#include "platform/task/runtime.h"

#include <algorithm>
#include <thread>

namespace vesk::platform::task {
namespace {

std::size_t worker_count(const RuntimeOptions& options) {
  if (options.worker_threads > 0) return options.worker_threads;
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime(PrivateTag, const RuntimeOptions& options)
    : workers_(worker_count(options)),
      blocking_(std::max<std::size_t>(1, options.max_blocking_threads),
                detail::IdleThreads{
                    .limit = options.blocking_idle_limit,
                    .spare = options.blocking_spare_threads > 0 ? options.blocking_spare_threads
                                                                : worker_count(options),
                    .spare_limit = options.blocking_spare_idle_limit,
                }) {}

std::expected<std::unique_ptr<Runtime>, TaskError> Runtime::build(RuntimeOptions options) {
  auto runtime = std::make_unique<Runtime>(PrivateTag{}, options);
  auto started = runtime->workers_.start(worker_count(options));
  // Returning here destroys the runtime, so close() and join() also run on a pool whose start
  // failed.
  if (!started) return std::unexpected(TaskError{TaskError::ThreadStart{started.error()}});
  return runtime;
}

void Runtime::enqueue(detail::ThreadPool& pool, std::shared_ptr<detail::TaskCore> task) {
  task->link_stop(shutdown_.get_token());
  // Checked after linking: a stop requested later than this check still reaches the task through
  // its link.
  if (shutdown_.stop_requested()) {
    task->finish_unstarted();
    return;
  }
  pool.submit(std::move(task));
}

Runtime::~Runtime() {
  // No queued task may start once the running ones are told to stop.
  workers_.close();
  blocking_.close();
  // Must precede the joins, which would otherwise wait on work that ends only when its token is
  // stopped.
  shutdown_.request_stop();
  workers_.join();
  blocking_.join();
}

}  // namespace vesk::platform::task
