/*
 * Keeps one deadline for the bucket's requests after the stop: stop() sets it, and each stage run
 * that ends later moves it on through the wrapped runner.
 */
#include "runtime/serve/shutdown_deadline.h"

#include <utility>

namespace vesk::runtime::serve {

void ShutdownDeadline::extend_from_now() {
  end_.extend_to(platform::time::monotonic_clock().now() + shutdown_bucket_time);
  // Read back from end_ instead of reusing the time computed above, so the bucket gets the
  // deadline as it now stands.
  if (bucket_) bucket_->end_requests_by(*end_.at());
}

void ShutdownDeadline::stop() {
  // Set before extending, so that a stage ending between the two steps extends the deadline too.
  stopped_ = true;
  extend_from_now();
}

sync::StageRunner ShutdownDeadline::extending(std::shared_ptr<ShutdownDeadline> deadline,
                                              sync::StageRunner run_stages) {
  return
      [deadline = std::move(deadline), run_stages = std::move(run_stages)](
          std::string_view asset_name, const kind::SyncSpec& spec,
          const std::optional<std::vector<sync::Stage>>& filter,
          const duration::Duration& default_timeout, const sync::command::StageControl& control) {
        auto result = run_stages(asset_name, spec, filter, default_timeout, control);
        // Before the lock's release, which is the first of the requests this gives time to.
        if (deadline->stopped_) deadline->extend_from_now();
        return result;
      };
}

platform::time::MonoTime ShutdownDeadline::at() const {
  return end_.at().value_or(platform::time::monotonic_clock().now());
}

}  // namespace vesk::runtime::serve
