#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/time/monotonic_clock.h"
#include "runtime/storage/remote/remote_object_store.h"
#include "runtime/storage/remote/request_deadline.h"
#include "runtime/sync/execute_sync_core.h"

namespace vesk::runtime::serve {

// How long serve's shutdown may spend on requests to a bucket backend: the lock requests and
// releases of the syncs that end, the readiness the controllers store, the releases of the locks
// that unanswered requests left, and the final export's uploads.
inline constexpr std::chrono::seconds shutdown_bucket_time{45};

// The one deadline of the shutdown's requests to the bucket: shutdown_bucket_time after the stop,
// or after the end of the last stage that was still running at the stop, whichever is later, so
// that a bucket that has stopped answering holds serve up well within a minute after the stop
// (or after the stages it lets finish). Without a bucket backend it only keeps the time.
//
// Shared by serve and the stage runner of its sync tasks, which may outlive serve when a
// controller was aborted; safe to use from several threads at once.
class ShutdownDeadline {
 public:
  // `bucket` may be null (a local backend).
  explicit ShutdownDeadline(std::shared_ptr<const storage::remote::RemoteObjectStore> bucket)
      : bucket_(std::move(bucket)) {}

  // At the stop: the deadline is set, shutdown_bucket_time from now.
  void stop();

  // `run_stages`, after which the deadline is moved to shutdown_bucket_time from the stages' end
  // when that comes after the stop. `deadline` must not be null.
  static sync::StageRunner extending(std::shared_ptr<ShutdownDeadline> deadline,
                                     sync::StageRunner run_stages);

  // The deadline as it stands; before the stop, the moment this is read.
  platform::time::MonoTime at() const;

 private:
  void extend_from_now();

  std::shared_ptr<const storage::remote::RemoteObjectStore> bucket_;
  std::atomic<bool> stopped_{false};
  storage::remote::RequestDeadline end_;
};

}  // namespace vesk::runtime::serve
