#pragma once

#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time/monotonic_clock.h"
#include "runtime/storage/remote/client_error.h"
#include "runtime/storage/remote/object_client.h"
#include "runtime/storage/remote/object_path.h"
#include "runtime/storage/storage_error.h"

// A lock request that the store did not answer (ClientError::Unanswered) may still have been
// carried out: a create-only put that reached the bucket after the client gave up leaves a lock
// that nobody holds, and a release whose delete went unanswered may leave the holder's lock in
// place. Either would keep the asset from syncing until the lock's time-to-live runs out. What
// such a request left is found by reading the lock back, and what cannot be read back is
// remembered and released later, fenced by its holder's id like every release.
namespace vesk::runtime::storage::remote {

// Releases the lock object at `path` held under `holder`: reads it and deletes it only while it
// names `holder`, on condition that it is still the version read. Success when no lock stands
// there, when it names another holder or none (taken over after this holder's ran out), and when
// it was replaced or deleted between the two requests. A delete that goes unanswered is followed
// by one more read: a lock that is gone or is no longer that version counts as released, one that
// still is (or a read that fails) gives the delete's error. Any other failure is returned as the
// client gave it.
std::expected<void, ClientError> release_fenced(const ObjectClient& client, const ObjectPath& path,
                                                std::string_view holder);

// The locks of one store whose requests went unanswered. Safe to use from several threads at
// once; no lock of its own is held across a request.
class UnansweredLocks {
 public:
  // After a create-only put of the lock at `path` for `holder` failed with `error` (Unanswered),
  // reads the lock back: true when it names `holder` (the put was carried out; the caller holds the
  // lock and must release it). When no lock stands there or it names another, the put did not
  // take the lock: `error`, as StorageError::Io. When the read fails too, the lock is remembered
  // (WARN "sync lock request unanswered, the lock is released later" with `lock` and `error`) and
  // `error` is returned.
  std::expected<bool, StorageError> after_unanswered_create(const ObjectClient& client,
                                                            const ObjectPath& path,
                                                            std::string_view holder,
                                                            const ClientError& error);

  // Remembers the lock at `path` held under `holder` for a later release (once, however often it
  // is remembered), with the WARN above naming `error`.
  void remember(const ObjectPath& path, std::string_view holder, const ClientError& error);

  // Releases the remembered locks in the order remembered (release_fenced), each released one
  // forgotten with INFO "released sync lock left by an unanswered request" (`lock`). A lock whose
  // release fails is kept, with WARN "failed to release sync lock left by an unanswered request"
  // (`lock`, `error`); one that goes unanswered ends the round, since the store is not answering,
  // and the rest are kept untried. With `start_by`, no lock's release starts once the monotonic
  // clock has passed it. Answers how many locks are still remembered.
  std::size_t release_all(const ObjectClient& client,
                          std::optional<platform::time::MonoTime> start_by,
                          const platform::time::MonotonicClock& clock);

  bool empty() const;

 private:
  struct Entry {
    ObjectPath path;
    std::string holder;
  };

  mutable std::mutex mu_;
  std::vector<Entry> entries_;  // guarded by mu_
};

}  // namespace vesk::runtime::storage::remote
