#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time/monotonic_clock.h"
#include "runtime/storage/lock/lock_info.h"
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
// late_request_window has passed; a release that failed for a reason that may pass (an
// unanswered one, or one the store turned away for now: ClientError::transient) is remembered
// until a release succeeds.
namespace vesk::runtime::storage::remote {

// How long after an unanswered create went out a lock of its holder may still appear: twice the
// time the client waits for a request that has stopped moving. The same while is given to a
// holder's release that keeps failing for a reason that may pass.
inline constexpr std::chrono::seconds late_request_window = 2 * object_store_stall_limit;

// Waits until the given instant of the monotonic clock, or until the token is stopped.
using PauseUntil = std::function<void(platform::time::MonoTime, std::stop_token)>;

// What one release_fenced call saw of the holder's lock.
struct FencedSight {
  // The holder's lock as the first read found it; none when that read found no lock of the
  // holder or failed.
  std::optional<lock::LockInfo> record{};
  // When the call failed: true when the holder's lock was seen standing after the call's last
  // request (a read found it and no delete of the call was carried out, or the read after an
  // unanswered delete found it still there); false when the call's delete went unanswered and the
  // read after it failed, so that the lock may be gone; none when the first read failed.
  std::optional<bool> standing{};

  // Takes what `later` learnt over what this holds: its record, and whether the lock stood, each
  // when it says one.
  void keep_latest(const FencedSight& later) {
    if (later.record) record = later.record;
    if (later.standing) standing = later.standing;
  }
};

// Releases the lock object at `path` held under `holder`: reads it and deletes it only while it
// names `holder`, on condition that it is still the version read. True when this call removed the
// holder's lock; false when no lock stands there, when it names another holder or none (taken
// over after this holder's ran out), and when it was replaced or deleted between the two
// requests. A delete that goes unanswered is followed by one more read: a lock that is gone
// counts as removed, one that is another version as not this call's; one that is still that
// version (or a read that fails) gives the delete's error. Any other failure is returned as the
// client gave it. With `sight`, what the call saw of the holder's lock is put there.
std::expected<bool, ClientError> release_fenced(const ObjectClient& client, const ObjectPath& path,
                                                std::string_view holder,
                                                FencedSight* sight = nullptr);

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

  // The record's clock now: the instant a lock request is sent, for after_unanswered_create.
  platform::time::MonoTime now() const { return clock_.now(); }

  // Brackets one acquire of the lock at `path` under `holder`: no round touches that lock from
  // begin_acquire on (it first waits for a round that is releasing it now), and after
  // end_acquire only when the acquire did not take it (`taken` none). When it did, `taken` is the
  // record the holder wrote, kept to say when the lock expires should its release fail.
  void begin_acquire(const ObjectPath& path, std::string_view holder);
  void end_acquire(const ObjectPath& path, std::string_view holder,
                   const std::optional<lock::LockInfo>& taken);

  // After a create-only put of the lock at `path` for `holder`, sent at `sent` (now()), failed
  // with `error` (Unanswered), reads the lock back, and remembers the holder whatever it shows,
  // until late_request_window has passed since the request went out: since `sent`, or since the
  // stall limit before now when it stalled. True when the lock names `holder` (the put was carried
  // out; the caller holds the lock and must release it); false when another holder's lock stands
  // there (as if the put had been refused); `error`, as StorageError::Io, when none does or the
  // read fails. Except for the first, WARN with `lock` (ObjectClient::url_of) and `error`: "sync
  // lock request unanswered, the lock is released later" when no answer came back
  // (ClientError::without_answer), "sync lock request failed, the lock is released later" when
  // the bucket answered: with a server error, or with a success that does not show the lock
  // created (ClientError::unproven); none after forgo_rounds(), when nothing releases it later.
  std::expected<bool, StorageError> after_unanswered_create(const ObjectClient& client,
                                                            const ObjectPath& path,
                                                            std::string_view holder,
                                                            const ClientError& error,
                                                            platform::time::MonoTime sent);

  // The holder's release of its lock at `path` (release_fenced). One that fails for a reason that
  // may pass (ClientError::transient) is tried again after 0.5, 1 and 2 seconds, as long as the
  // bucket took less than its stall limit since the first try (a bucket that has stopped
  // answering is left to the rounds); one that still fails so is remembered and its error
  // returned, and the rounds of settle() keep trying it until late_request_window after the first
  // try. WARN with `lock` (ObjectClient::url_of) and `error` as it is remembered: "sync lock
  // request unanswered, the lock is released later" when no answer came back, "sync lock release
  // failed, tried again later" when the bucket answered (a server error, 429 or 408, or a
  // success without its proof). `stop` (the
  // client's own, which ends its requests) ends the pauses between the tries and starts no
  // further one; a release that fails once it is requested, whatever the reason, is remembered
  // without a warning, so that settle() names the lock as its holder's own that may still stand.
  // After forgo_rounds() no warning is given either: no later try is coming. Ends the bracket of
  // begin_acquire: from here on the rounds may release what is remembered of the lock.
  std::expected<void, ClientError> release(const ObjectClient& client, const ObjectPath& path,
                                           std::string_view holder,
                                           const std::stop_token& stop = {});

  // One round: releases the remembered locks that are not acquired or held, in the order
  // remembered (release_fenced), each removed one with INFO "released sync lock that an earlier
  // request left" (`lock`, ObjectClient::url_of): an unanswered or failed create, or a release
  // that failed. A lock is forgotten once a release that began after its window succeeds. A
  // release that fails keeps the lock, with WARN "failed to release sync lock that an earlier
  // request left" (`lock`, `error`); one that fails for a
  // reason that may pass ends the round, since the store is not answering, and the rest are kept
  // untried. No release starts once the clock has passed `start_by` (none: no such limit) or once
  // `stop` is stopped. Answers how many locks are still remembered (acquired or held ones not
  // counted).
  std::size_t release_all(const ObjectClient& client,
                          std::optional<platform::time::MonoTime> start_by,
                          const std::stop_token& stop = {});

  // Rounds until nothing is remembered: the next one after a back-off of 1 second doubling up to
  // 5, or sooner when a window ends, so that each lock is released as soon as it appears and
  // forgotten once its window has passed. No round starts after `start_by`, or without it, after
  // settled_by(). The last one is due at that instant and runs whole once its pause ends, which
  // is always a moment later, so that a bucket that answers again by the end is found. `stop`
  // ends the rounds at once (a request under way runs to its end unless the client's own stop
  // ends it). Then an ERROR for each holder's own lock whose release still fails: "sync lock not
  // released, it stays until it expires" when the lock was seen standing after the last request
  // that could have removed it, "sync lock not released, it may stay until it expires" when a
  // delete of it went unanswered and no read has found it since (the bucket may have carried the
  // delete out); each with `lock` (ObjectClient::url_of), `holder` and `expires_at`: the first
  // second at which the lock is expired (RFC 3339, UTC); "never" when its last live second is
  // 9,000,000,000 seconds or more after the epoch (in the year 2255, some seven years before the
  // end of what the clock's type holds); "unknown" when no record of it was ever read or written.
  // Answers how many of the other remembered locks may still stand: those that no release has
  // found gone since their window passed (acquired or held ones not counted).
  std::size_t settle(const ObjectClient& client, std::optional<platform::time::MonoTime> start_by,
                     const std::stop_token& stop = {});

  // The instant after which settle() without a start begins no round: the latest end of a window
  // plus 5 seconds of tries, or late_request_window after the first try of a holder's release that
  // keeps failing; none when nothing is remembered for a round.
  std::optional<platform::time::MonoTime> settled_by() const;

  // Whether no lock is remembered for a round (acquired or held ones not counted).
  bool empty() const;

  // Says that no round will follow: the owner of the record runs no settle() with rounds from
  // now on (the one-shot sync's second Ctrl-C skips its wait), so that the warnings of a request
  // that fails from now on promise no later try. Changes no request and no round. Any thread.
  void forgo_rounds();

 private:
  struct Entry {
    ObjectPath path;
    std::string holder;
    // Once a release that began at or after this instant succeeds, the lock is settled; none: no
    // request of the holder went unanswered (the entry only brackets an acquire or a hold).
    std::optional<platform::time::MonoTime> settled_after{};
    // The last instant at which settle() without a start begins a round for the lock.
    std::optional<platform::time::MonoTime> try_until{};
    // The holder's lock as last known: its record (the one it wrote, or as a read found it), and
    // whether it was last seen standing; `standing` false: a delete of it went unanswered and no
    // read has found it since, so the bucket may have carried the delete out.
    FencedSight known{};
    bool release_failed = false;  // the holder took the lock, and its release failed
    bool held = false;            // between begin_acquire and end_acquire(none) or release
    bool in_round = false;        // a round is releasing it now
  };

  static void sleep_until(platform::time::MonoTime until, std::stop_token stop);

  Entry* find(const ObjectPath& path, std::string_view holder);      // mu_ held
  Entry& entry_of(const ObjectPath& path, std::string_view holder);  // mu_ held; made when missing
  // Remembers the lock for a release once `settled_after` has passed (the later instant, when it
  // is remembered already), with rounds until `try_until` (likewise).
  void remember(const ObjectPath& path, std::string_view holder,
                platform::time::MonoTime settled_after, platform::time::MonoTime try_until);
  // Keeps what a release saw of the holder's lock: the record it read, when it read one, and
  // whether the lock was last seen standing, when it learnt either way.
  void note_sight(const ObjectPath& path, std::string_view holder, const FencedSight& sight);
  // The WARN of a lock remembered after `request` failed with `error`.
  enum class Request { create, release };
  void warn_remembered(const ObjectClient& client, const ObjectPath& path, Request request,
                       const ClientError& error) const;
  // Drops the entry of `path` and `holder` when it no longer brackets anything nor holds a window.
  void drop_if_idle(const ObjectPath& path, std::string_view holder);  // mu_ held
  std::size_t releasable() const;                                      // mu_ held
  // The earliest window end after `now`, if any.
  std::optional<platform::time::MonoTime> next_window_end(platform::time::MonoTime now) const;
  // settle()'s account of what is left: the ERROR of each holder's own lock, and the number of
  // the others.
  std::size_t account_for_left(const ObjectClient& client) const;

  const platform::time::MonotonicClock& clock_;
  PauseUntil pause_;
  mutable std::mutex mu_;
  std::condition_variable round_done_;  // an entry's in_round was cleared
  std::vector<Entry> entries_;          // guarded by mu_
  bool rounds_forgone_ = false;         // guarded by mu_
};

}  // namespace vesk::runtime::storage::remote
