#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time/monotonic_clock.h"
#include "runtime/storage/remote/client_error.h"
#include "runtime/storage/remote/http_settings.h"
#include "runtime/storage/remote/object_client.h"
#include "runtime/storage/remote/object_path.h"
#include "runtime/storage/storage_error.h"

// A lock request that the store did not answer (ClientError::Unanswered) may still be carried
// out: a create-only put that the bucket received in full may be applied after the client gave up
// on it, even after the client read the lock back and found nothing, and a release whose delete
// went unanswered may leave the holder's lock in place. Either would keep the asset from syncing
// until the lock's time-to-live runs out. So the holder of every unanswered create is remembered,
// whatever the lock read back showed, and its lock is released, fenced by the holder's id like
// every release, at each chance until a release finds no lock of that holder after
// late_request_window has passed; an unanswered release is remembered until a release succeeds.
namespace vesk::runtime::storage::remote {

// How long after an unanswered create a lock of its holder may still appear: twice the time the
// client waits for a request that has stopped moving.
inline constexpr std::chrono::seconds late_request_window = 2 * object_store_stall_limit;

// Waits until the given instant of the monotonic clock.
using PauseUntil = std::function<void(platform::time::MonoTime)>;

// Releases the lock object at `path` held under `holder`: reads it and deletes it only while it
// names `holder`, on condition that it is still the version read. True when this call removed the
// holder's lock; false when no lock stands there, when it names another holder or none (taken
// over after this holder's ran out), and when it was replaced or deleted between the two
// requests. A delete that goes unanswered is followed by one more read: a lock that is gone
// counts as removed, one that is another version as not this call's; one that is still that
// version (or a read that fails) gives the delete's error. Any other failure is returned as the
// client gave it.
std::expected<bool, ClientError> release_fenced(const ObjectClient& client, const ObjectPath& path,
                                                std::string_view holder);

// The locks of one store that unanswered requests may have left, and the releases that settle
// them. Safe to use from several threads at once; no lock of its own is held across a request.
//
// A lock being acquired or held under its holder's id (begin_acquire to release) is never
// released by a round: a holder reuses its id for every attempt at its lock, and a round must not
// take away the lock that a later attempt took.
class UnansweredLocks {
 public:
  // `clock` and `pause` time the windows and the back-offs; `clock` must outlive the record.
  explicit UnansweredLocks(
      const platform::time::MonotonicClock& clock = platform::time::monotonic_clock(),
      PauseUntil pause = sleep_until);

  // Brackets one acquire of the lock at `path` under `holder`: no round touches that lock from
  // begin_acquire on (it first waits for a round that is releasing it now), and after
  // end_acquire only when the acquire did not take it (`taken` false).
  void begin_acquire(const ObjectPath& path, std::string_view holder);
  void end_acquire(const ObjectPath& path, std::string_view holder, bool taken);

  // After a create-only put of the lock at `path` for `holder` failed with `error` (Unanswered),
  // reads the lock back, and remembers the holder for late_request_window whatever it shows:
  // true when it names `holder` (the put was carried out; the caller holds the lock and must
  // release it); false when another holder's lock stands there (as if the put had been refused);
  // `error`, as StorageError::Io, when none does or the read fails. Except for the first, WARN
  // "sync lock request unanswered, the lock is released later" with `lock` and `error`.
  std::expected<bool, StorageError> after_unanswered_create(const ObjectClient& client,
                                                            const ObjectPath& path,
                                                            std::string_view holder,
                                                            const ClientError& error);

  // The holder's release of its lock at `path` (release_fenced). One that goes unanswered is tried
  // again after 0.5, 1 and 2 seconds, as long as the bucket took less than its stall limit since
  // the first try (a bucket that has stopped answering is left to the rounds); one that still
  // fails unanswered is remembered (WARN as above) and its error returned. Ends the bracket of
  // begin_acquire: from here on the rounds may release what is remembered of the lock.
  std::expected<void, ClientError> release(const ObjectClient& client, const ObjectPath& path,
                                           std::string_view holder);

  // One round: releases the remembered locks that are not acquired or held, in the order
  // remembered (release_fenced), each removed one with INFO "released sync lock left by an
  // unanswered request" (`lock`). A lock is forgotten once a release that began after its window
  // succeeds. A release that fails keeps the lock, with WARN "failed to release sync lock left by
  // an unanswered request" (`lock`, `error`); one that goes unanswered ends the round, since the
  // store is not answering, and the rest are kept untried. With `start_by`, no release starts once
  // the clock has passed it. Answers how many locks are still remembered (acquired or held ones
  // not counted).
  std::size_t release_all(const ObjectClient& client,
                          std::optional<platform::time::MonoTime> start_by);

  // Rounds until nothing is remembered: the next one after a back-off of 1 second doubling up to
  // 5, or sooner when a window ends, so that each lock is released as soon as it appears and
  // forgotten once its window has passed. No round starts after `start_by`, or without it, after
  // the last window has passed and a further 5 seconds of tries (at most late_request_window plus
  // those after the last unanswered request). Answers how many locks are still remembered.
  std::size_t settle(const ObjectClient& client, std::optional<platform::time::MonoTime> start_by);

  // Whether no lock is remembered for a round (acquired or held ones not counted).
  bool empty() const;

 private:
  struct Entry {
    ObjectPath path;
    std::string holder;
    // Once a release that began at or after this instant succeeds, the lock is settled; none: no
    // request of the holder went unanswered (the entry only brackets an acquire or a hold).
    std::optional<platform::time::MonoTime> settled_after;
    bool held = false;      // between begin_acquire and end_acquire(false) or release
    bool in_round = false;  // a round is releasing it now
  };

  static void sleep_until(platform::time::MonoTime until);

  Entry* find(const ObjectPath& path, std::string_view holder);  // mu_ held
  // Remembers the lock for a release once `window` from now has passed (the later instant, when
  // it is remembered already).
  void remember(const ObjectPath& path, std::string_view holder, std::chrono::seconds window);
  void warn_remembered(const ObjectPath& path, const ClientError& error) const;
  // Drops the entry of `path` and `holder` when it no longer brackets anything nor holds a window.
  void drop_if_idle(const ObjectPath& path, std::string_view holder);  // mu_ held
  std::size_t releasable() const;                                      // mu_ held
  // The latest instant up to which settle() without a start keeps trying.
  std::optional<platform::time::MonoTime> last_try() const;
  // The earliest window end after `now`, if any.
  std::optional<platform::time::MonoTime> next_window_end(platform::time::MonoTime now) const;

  const platform::time::MonotonicClock& clock_;
  PauseUntil pause_;
  mutable std::mutex mu_;
  std::condition_variable round_done_;  // an entry's in_round was cleared
  std::vector<Entry> entries_;          // guarded by mu_
};

}  // namespace vesk::runtime::storage::remote
