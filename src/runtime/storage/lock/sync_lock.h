#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/time/monotonic_clock.h"
#include "runtime/storage/lock/lock_info.h"
#include "runtime/storage/storage_error.h"

namespace vesk::runtime::storage::lock {

// A named lock shared by threads, processes and machines that use the same state directory or
// bucket; the name is the asset name. Implementations hold only immutable configuration and may be
// called from several threads at once; handles are shared between serve's controllers and tasks.
class SyncLock {
 public:
  virtual ~SyncLock() = default;

  // Takes the lock `name` for `execution_id` (the holder's id, kept by the caller for release):
  // true when this call took it, false when a live lock stands in the way. Only whole seconds of
  // `ttl` are recorded; once they have passed the lock counts as stale and the next acquirer
  // takes it over. Invalid names fail with StorageError::InvalidFilename. A failed call has not
  // taken the lock for the caller; what it may have left behind is release_unanswered's.
  virtual std::expected<bool, StorageError> acquire(std::string_view name, LockTtl ttl,
                                                    std::string_view execution_id) const = 0;

  // Gives up the lock `name` held under `execution_id`. The lock is removed only while it holds
  // that id: a holder whose lock expired and was taken over leaves the new holder's lock alone.
  // No lock, or one held under another id, is success.
  virtual std::expected<void, StorageError> release(std::string_view name,
                                                    std::string_view execution_id) const = 0;

  // Releases, fenced by their holders' ids as `release` is, the locks that requests of this
  // handle left in an unknown state: an acquire or release that failed without an answer from
  // the store may have taken or kept a lock that nobody holds now, and an acquire may still take
  // one for a while after it failed; a release that the store failed or turned away for a while
  // left its holder's lock. Tries in rounds with a short back-off, blocking meanwhile, until each
  // such lock is settled: released, or found absent once that while has passed. Starts no round
  // after `start_by` when given, else none after unanswered_settled_by() (a bounded wait), and
  // none once `stop` is stopped. Failures are logged, never returned; a holder's own lock that is
  // still not released is logged as an error naming it. Answers how many of the other such locks
  // may still stand. A lock whose requests always get an answer (a local file) has none.
  virtual std::size_t release_unanswered(
      [[maybe_unused]] std::optional<platform::time::MonoTime> start_by,
      [[maybe_unused]] const std::stop_token& stop) const {
    return 0;
  }

  // The instant after which release_unanswered without a start begins no round; none when no
  // such lock is known.
  virtual std::optional<platform::time::MonoTime> unanswered_settled_by() const {
    return std::nullopt;
  }

  // Says that the caller runs no round of release_unanswered from now on (the one-shot sync's
  // second Ctrl-C skips its wait), so that what is logged of a lock request that fails from now
  // on promises no later try: its lock is then named by the error of release_unanswered's
  // account, or counted there. Changes no request. Any thread.
  virtual void forgo_later_rounds() const {}

  // Where the lock `name` is kept, as the log lines name it (`lock`): the lock file's path, or
  // the object's address in the bucket ("s3://{bucket}/{prefix}/locks/{name}.lock"). Makes no
  // request and checks nothing of `name`.
  virtual std::string address(std::string_view name) const = 0;
};

}  // namespace vesk::runtime::storage::lock
