#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/time/clock.h"
#include "runtime/storage/lock/lock_info.h"
#include "runtime/storage/lock/sync_lock.h"
#include "runtime/storage/readiness_store.h"
#include "runtime/storage/remote/client_error.h"
#include "runtime/storage/remote/object_client.h"
#include "runtime/storage/remote/object_path.h"
#include "runtime/storage/remote/unanswered_locks.h"
#include "runtime/storage/storage_error.h"
#include "runtime/storage/suspended_info.h"
#include "runtime/storage/suspended_store.h"

namespace vesk::runtime::storage::remote {

// Any client failure other than the ones an operation answers itself: StorageError::Io with the
// client's message.
StorageError remote_err(const ClientError& error);

// Sync locks, readiness and suspensions as objects in one bucket, below an optional prefix, so
// that processes on several machines share them. One value is the sync lock, the readiness store
// and the suspension store at once.
//
// Objects (compact JSON; every name validated before any request):
//   "{prefix}/locks/{name}.lock"       LockInfo
//   "{prefix}/readiness/{asset}.json"  true or false
//   "{prefix}/suspended/{asset}.json"  SuspendedInfo
//
// Mutual exclusion rests on the bucket's create-only put: of several creators of one key, one
// succeeds. Every delete of a lock is bound to the version that was read just before it, so a
// lock that someone else re-created in between is never deleted.
//
// A lock request that goes unanswered (ClientError::Unanswered) is read back, and its holder is
// remembered (UnansweredLocks) and its lock released, fenced by the holder's id, by the lock
// requests of the store that the bucket answers and by release_unanswered, until no late request
// can leave it anymore.
//
// Operations block the calling thread for each request; the store holds only its prefix, the
// shared client and the clock, and may be used from several threads at once.
class RemoteObjectStore final : public lock::SyncLock,
                                public ReadinessStore,
                                public SuspendedStore {
 public:
  // `client` is shared: copies of the store, and serve's controllers and tasks that hold them,
  // use one client (and its cached keys or tokens), and one record of the locks that unanswered
  // requests left, so that whichever copy talks to the bucket next releases them. `clock` decides
  // expiry and stamps new locks; not owned, it must outlive the store. `unanswered` is that
  // record (null: a new one on the monotonic clock). `stop` is the client's own stop, when it has
  // one: it also ends the pauses between the tries of a release (UnansweredLocks::release).
  RemoteObjectStore(std::optional<std::string> prefix, std::shared_ptr<const ObjectClient> client,
                    const platform::time::Clock& clock = platform::time::system_clock(),
                    std::shared_ptr<UnansweredLocks> unanswered = nullptr,
                    std::stop_token stop = {});

  const std::optional<std::string>& prefix() const { return prefix_; }

  // `RemoteObjectStore { prefix: "{prefix}" }`, or `RemoteObjectStore { prefix: none }`.
  std::string debug_text() const override;

  // One create-only put when the lock is free. Otherwise reads the lock: a live one gives false,
  // or true when it names `execution_id` (the put's own, sent again by the transport).
  // A stale one (expired, or not a lock record) is read again and deleted only if it still names
  // the holder the first read found (none for an unparsable one), on condition that it is still
  // the version of that second read; then one more create-only put decides. When the lock
  // vanishes between the requests, one create-only put decides. A create-only put that goes
  // unanswered is settled by UnansweredLocks::after_unanswered_create: true when the lock read
  // back names `execution_id`, as refused when another holder's lock stands there, else the put's
  // error. Once the first put is answered, the locks that unanswered requests left are released
  // (UnansweredLocks::release_all) before anything else, so that this process's own leftover
  // does not stand in its way; what is remembered of this holder's lock stays untouched while it
  // is acquired and held (UnansweredLocks::begin_acquire).
  std::expected<bool, StorageError> acquire(std::string_view name, lock::LockTtl ttl,
                                            std::string_view execution_id) const override;

  // release_fenced of the lock: reads it and deletes it only when it names `execution_id`, on
  // condition that it is still the version read; a missing lock, one held under another id or
  // not a lock record, and a lock replaced or deleted between the two requests are all success.
  // One that fails for a reason that may pass is tried again with a short back-off, and then
  // remembered and failed (UnansweredLocks::release, with the store's stop); one that succeeds
  // is followed by a round of the locks that unanswered requests left.
  std::expected<void, StorageError> release(std::string_view name,
                                            std::string_view execution_id) const override;

  // UnansweredLocks::settle over the bucket with `start_by` and `stop`: the locks that
  // unanswered requests of this store (or of its copies) left; answers how many may remain.
  std::size_t release_unanswered(std::optional<platform::time::MonoTime> start_by,
                                 const std::stop_token& stop) const override;
  // UnansweredLocks::settled_by.
  std::optional<platform::time::MonoTime> unanswered_settled_by() const override;
  // UnansweredLocks::forgo_rounds.
  void forgo_later_rounds() const override;
  // ObjectClient::url_of the lock's object, "{prefix}/locks/{name}.lock".
  std::string address(std::string_view name) const override;

  // ObjectClient::end_requests_by of the store's client: every request of the store and of its
  // copies, lock requests, readiness and uploads alike, ends by `deadline` (or a later one given).
  void end_requests_by(platform::time::MonoTime deadline) const;

  // Puts each value in map order; the first invalid name or failed put ends the call.
  std::expected<void, StorageError> write_all(const ReadinessMap& readiness) const override;
  // Lists the objects directly below "readiness/" and reads each one whose name ends in ".json",
  // one after another. An object that cannot be read is skipped with the warning "failed to read
  // readiness entry"; one that holds no JSON boolean is skipped silently.
  std::expected<ReadinessMap, StorageError> read_all() const override;

  std::expected<void, StorageError> write(const SuspendedInfo& info) const override;
  std::expected<std::optional<SuspendedInfo>, StorageError> read(
      std::string_view asset) const override;
  // One delete of the suspension. A delete that goes unanswered (ClientError::Unanswered: no
  // answer, a 5xx, a success without its proof) is followed by one head: a suspension gone now
  // counts as removed; one still there, or a head that fails, gives the delete's error.
  std::expected<void, StorageError> remove(std::string_view asset) const override;
  std::expected<bool, StorageError> exists(std::string_view asset) const override;

  // Puts the whole file at `key` below the prefix, replacing any object there, in one request;
  // returns the object's path. Failures: StorageError::Io with the read error, or with "upload
  // failed: {}" and the client's message.
  std::expected<std::string, StorageError> upload_file(const std::filesystem::path& file,
                                                       std::string_view key) const;

 private:
  // The steps of `acquire` after the record is made.
  std::expected<bool, StorageError> take(const ObjectPath& path, std::string_view record,
                                         std::string_view holder) const;
  // A create-only put of the lock `record` of `holder` at `path`: true when created, false when
  // an object stands there; an unanswered put is settled by reading the lock back
  // (UnansweredLocks::after_unanswered_create, its window counted from the put's start);
  // StorageError::Io for any other failure.
  std::expected<bool, StorageError> try_create(const ObjectPath& path, std::string_view record,
                                               std::string_view holder) const;
  // The path of the record "{directory}/{name}{extension}" below the prefix, the name as given.
  ObjectPath record_object(std::string_view directory, std::string_view name,
                           std::string_view extension) const;
  // record_object, the name validated first.
  std::expected<ObjectPath, StorageError> record_path(std::string_view directory,
                                                      std::string_view name,
                                                      std::string_view extension) const;
  // The path of the lock `name`, "locks/{name}.lock" below the prefix, the name as given; the
  // one place that spells the lock's key.
  ObjectPath lock_object(std::string_view name) const;
  // lock_object, the name validated first.
  std::expected<ObjectPath, StorageError> lock_path(std::string_view name) const;
  std::expected<bool, StorageError> replace_if_holder_unchanged(
      const ObjectPath& path, std::string_view record, std::string_view holder,
      const std::optional<std::string>& expected_holder) const;

  std::optional<std::string> prefix_;
  // Shared with every copy of the store; see the constructor.
  std::shared_ptr<const ObjectClient> client_;
  const platform::time::Clock* clock_;  // not owned
  // Shared with every copy of the store; see the constructor.
  std::shared_ptr<UnansweredLocks> unanswered_;
  std::stop_token stop_;  // the client's; see the constructor
};

}  // namespace vesk::runtime::storage::remote
