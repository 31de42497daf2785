/*
 * Maps lock, readiness, suspension and upload calls onto blocking requests of one object client,
 * and turns the client's failures into StorageError. Record and lock operations build their path
 * through record_path or lock_path, which check the name before a request goes out. An acquire
 * runs from acquire through take to try_create, passing through replace_if_holder_unchanged when a
 * stale lock stands in the way, so a lock changes hands only by a create-only put. Puts that got
 * no answer are left to the shared UnansweredLocks, which gets a release round after a later first
 * put or release has succeeded or been refused.
 */
#include "runtime/storage/remote/remote_object_store.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "platform/log/logger.h"
#include "platform/os/read_file.h"
#include "runtime/storage/readiness_value.h"
#include "runtime/storage/validate_filename.h"

namespace vesk::runtime::storage::remote {
namespace {

namespace logging = platform::log;

constexpr std::string_view log_target = "vesk_core::runtime::storage::remote";
constexpr std::string_view json_type = "application/json";
constexpr std::string_view bytes_type = "application/octet-stream";

StorageError json_error(const platform::json::Error& error) {
  return StorageError{StorageError::Json{error.to_string()}};
}

// Brackets one acquire for the record of unanswered locks (UnansweredLocks::begin_acquire), on
// every way out.
class AcquireBracket {
 public:
  // Keeps a reference to the path and a view of the holder, not copies, so both must outlive the
  // bracket. In acquire they do: the path is a local declared earlier, and the holder is the
  // caller's argument.
  AcquireBracket(UnansweredLocks& unanswered, const ObjectPath& path, std::string_view holder)
      : unanswered_(unanswered), path_(path), holder_(holder) {
    unanswered_.begin_acquire(path_, holder_);
  }
  // A copy would call end_acquire a second time for a single begin_acquire.
  AcquireBracket(const AcquireBracket&) = delete;
  AcquireBracket& operator=(const AcquireBracket&) = delete;
  // taken_ is still empty here when the acquire was refused or failed, and then end_acquire is
  // told that no record was taken.
  ~AcquireBracket() { unanswered_.end_acquire(path_, holder_, taken_); }

  // The acquire's answer, noted on its way out with the record it wrote.
  std::expected<bool, StorageError> answer(std::expected<bool, StorageError> acquired,
                                           const lock::LockInfo& record) {
    // Both tests are needed: the first rules out an error, the second a lock held by someone else.
    if (acquired && *acquired) taken_ = record;
    return acquired;
  }

 private:
  UnansweredLocks& unanswered_;
  const ObjectPath& path_;
  std::string_view holder_;
  std::optional<lock::LockInfo> taken_;
};

}  // namespace

StorageError remote_err(const ClientError& error) {
  return StorageError{StorageError::Io{error.to_string()}};
}

RemoteObjectStore::RemoteObjectStore(std::optional<std::string> prefix,
                                     std::shared_ptr<const ObjectClient> client,
                                     const platform::time::Clock& clock,
                                     std::shared_ptr<UnansweredLocks> unanswered,
                                     std::stop_token stop)
    : prefix_(std::move(prefix)),
      client_(std::move(client)),
      clock_(&clock),
      unanswered_(unanswered ? std::move(unanswered) : std::make_shared<UnansweredLocks>()),
      stop_(std::move(stop)) {}

// Quotes and backslashes in the prefix are escaped so that the closing quote stays unambiguous:
// the prefix a"b is shown as "a\"b".
std::string RemoteObjectStore::debug_text() const {
  if (!prefix_) return "RemoteObjectStore { prefix: none }";
  std::string quoted;
  for (const char c : *prefix_) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  // Doubled braces are fmt's way to write a literal brace; only the inner {} is a placeholder.
  return fmt::format("RemoteObjectStore {{ prefix: \"{}\" }}", quoted);
}

// ObjectPath::join drops empty segments, so the prefix "/team/" with "locks", "a" and ".lock"
// gives "team/locks/a.lock". The name is pasted in as text, so a "/" inside it would start a
// further segment; callers that go on to send a request use the validating variants.
ObjectPath RemoteObjectStore::record_object(std::string_view directory, std::string_view name,
                                            std::string_view extension) const {
  return ObjectPath::join(prefix_, fmt::format("{}/{}{}", directory, name, extension));
}

std::expected<ObjectPath, StorageError> RemoteObjectStore::record_path(
    std::string_view directory, std::string_view name, std::string_view extension) const {
  if (auto valid = validate_filename(name); !valid) return std::unexpected(valid.error());
  return record_object(directory, name, extension);
}

ObjectPath RemoteObjectStore::lock_object(std::string_view name) const {
  return record_object("locks", name, ".lock");
}

std::expected<ObjectPath, StorageError> RemoteObjectStore::lock_path(std::string_view name) const {
  if (auto valid = validate_filename(name); !valid) return std::unexpected(valid.error());
  return lock_object(name);
}

// Sorts the put's outcome into three kinds: a definite yes or no, an unknown one that must be read
// back, and a plain failure.
std::expected<bool, StorageError> RemoteObjectStore::try_create(const ObjectPath& path,
                                                                std::string_view record,
                                                                std::string_view holder) const {
  // Read before the put, because the request may reach the bucket at any moment from here on; a
  // time taken after the put returned would leave out the wait for the answer.
  const platform::time::MonoTime sent = unanswered_->now();
  auto created = client_->put(path, record, json_type, PutMode::create_only);
  if (created) return true;
  // With create_only a failed precondition means that an object already stands at the path, which
  // is an ordinary refusal and not an error.
  if (created.error().precondition_failed()) return false;
  if (created.error().unanswered()) {
    return unanswered_->after_unanswered_create(*client_, path, holder, created.error(), sent);
  }
  return std::unexpected(remote_err(created.error()));
}

// Name check, time stamp and serialization come before the bracket, so a failure in them returns
// without begin_acquire having been called.
std::expected<bool, StorageError> RemoteObjectStore::acquire(std::string_view name,
                                                             lock::LockTtl ttl,
                                                             std::string_view execution_id) const {
  auto path = lock_path(name);
  if (!path) return std::unexpected(std::move(path.error()));
  const lock::LockInfo info = lock::LockInfo::taken_now(std::string(execution_id), ttl, *clock_);
  auto record = lock::write_compact(info);
  if (!record) return std::unexpected(json_error(record.error()));
  // Declared after `path`, so it is destroyed first, while the path it refers to still exists.
  AcquireBracket bracket(*unanswered_, *path, execution_id);
  // The result is built before the bracket's destructor runs, so end_acquire already sees the
  // record that answer noted. The record noted is `info`, the one made for this call, even when
  // the lock found was an earlier one of the same holder.
  return bracket.answer(take(*path, *record, execution_id), info);
}

std::expected<bool, StorageError> RemoteObjectStore::take(const ObjectPath& path,
                                                          std::string_view record,
                                                          std::string_view holder) const {
  // A failure, including an unanswered put that could not be settled, returns before the release
  // round below.
  auto created = try_create(path, record, holder);
  if (!created) return created;
  // The bucket answers: the next chance for the locks that unanswered requests left (other
  // holders' of this lock among them) before it is read below.
  if (!unanswered_->empty()) unanswered_->release_all(*client_, std::nullopt);
  // Tested after the round, not before it, so that a successful acquire also gives the leftover
  // locks their chance.
  if (*created) return created;

  auto current = client_->get(path);
  if (!current) {
    // Released since the create attempt: one more attempt decides.
    if (current.error().not_found()) return try_create(path, record, holder);
    return std::unexpected(remote_err(current.error()));
  }
  // A body that does not parse leaves `info` without a value; it then counts as stale, just like
  // an expired record.
  auto info = lock::parse_lock_info(current->body);
  // A live lock that names this very holder is its own: the transport sends a create-only put
  // again when the connection it reused dies before an answer (libcurl does), and the repeat
  // then meets the lock the first one made; and a holder's earlier attempt may have left it.
  if (info && !info->is_expired(*clock_)) return info->execution_id == holder;
  // Stays empty for an unparsable lock, so the second read must again find no holder before the
  // lock may be deleted.
  std::optional<std::string> expected_holder;
  if (info) expected_holder = std::move(info->execution_id);
  return replace_if_holder_unchanged(path, record, holder, expected_holder);
}

// Guards the takeover of a stale lock twice, by holder and by version. Suppose the first read
// found an expired lock of "run-1". If the second read shows "run-2", the answer is false and
// nothing is deleted. If it still shows "run-1", exactly that version is deleted and a create-only
// put follows.
std::expected<bool, StorageError> RemoteObjectStore::replace_if_holder_unchanged(
    const ObjectPath& path, std::string_view record, std::string_view holder,
    const std::optional<std::string>& expected_holder) const {
  auto again = client_->get(path);
  if (!again) {
    if (again.error().not_found()) return try_create(path, record, holder);
    return std::unexpected(remote_err(again.error()));
  }
  // Someone else took the stale lock over between the two reads: theirs stays.
  if (lock::holder_of(again->body) != expected_holder) return false;
  // Bound to the version just read: a lock re-created since then is not deleted, and the create
  // below then finds it and answers false.
  auto removed = client_->remove(path, again->version);
  // Not found and a failed precondition mean that another process deleted or replaced the lock
  // first, which is expected in a race. Other failures are only logged, because the put below
  // decides in any case: if the old lock still stands, it is refused.
  if (!removed && !removed.error().not_found() && !removed.error().precondition_failed()) {
    logging::warn(log_target, "failed to delete lock before re-creation",
                  {{"error", removed.error()}});
  }
  // When two processes replace the same stale lock, both can get this far; the bucket accepts one
  // create and refuses the other.
  return try_create(path, record, holder);
}

// The round for leftover locks runs only after this lock's own release succeeded, and its outcome
// does not change the result. `stop_` is handed over so that a stopped client does not sit out the
// pauses between tries.
std::expected<void, StorageError> RemoteObjectStore::release(std::string_view name,
                                                             std::string_view execution_id) const {
  auto path = lock_path(name);
  if (!path) return std::unexpected(std::move(path.error()));
  auto released = unanswered_->release(*client_, *path, execution_id, stop_);
  if (!released) return std::unexpected(remote_err(released.error()));
  if (!unanswered_->empty()) unanswered_->release_all(*client_, std::nullopt);
  return {};
}

// `stop` comes from the caller and is separate from the store's own `stop_`, which serves release.
std::size_t RemoteObjectStore::release_unanswered(std::optional<platform::time::MonoTime> start_by,
                                                  const std::stop_token& stop) const {
  return unanswered_->settle(*client_, start_by, stop);
}

std::optional<platform::time::MonoTime> RemoteObjectStore::unanswered_settled_by() const {
  return unanswered_->settled_by();
}

void RemoteObjectStore::forgo_later_rounds() const { unanswered_->forgo_rounds(); }

// Takes the name unvalidated: the return type leaves no room for an error, and the text is built
// by the same lock_object that acquire and release rely on, so the keys agree.
std::string RemoteObjectStore::address(std::string_view name) const {
  return client_->url_of(lock_object(name));
}

void RemoteObjectStore::end_requests_by(platform::time::MonoTime deadline) const {
  client_->end_requests_by(deadline);
}

// There is no rollback: entries put before a failure stay in the bucket. Assets missing from the
// map keep their stored value, and since the puts replace, the call can be repeated.
std::expected<void, StorageError> RemoteObjectStore::write_all(
    const ReadinessMap& readiness) const {
  for (const auto& [asset, ready] : readiness) {
    auto path = record_path("readiness", asset, ".json");
    if (!path) return std::unexpected(std::move(path.error()));
    auto put = client_->put(*path, readiness_text(ready), json_type, PutMode::replace);
    if (!put) return std::unexpected(remote_err(put.error()));
  }
  return {};
}

std::expected<ReadinessMap, StorageError> RemoteObjectStore::read_all() const {
  auto objects = client_->list(ObjectPath::join(prefix_, "readiness"));
  if (!objects) return std::unexpected(remote_err(objects.error()));
  ReadinessMap readiness;
  for (const ObjectPath& object : *objects) {
    const std::string_view file_name = object.last_segment();
    // ".json" is 5 characters long, so a file name of exactly that size would give an empty asset
    // name.
    if (!file_name.ends_with(".json") || file_name.size() == 5) continue;
    auto stored = client_->get(object);
    // An object deleted between the listing and this read also ends up here; one bad entry does
    // not cost the caller the others.
    if (!stored) {
      logging::warn(log_target, "failed to read readiness entry", {{"error", stored.error()}});
      continue;
    }
    // A value that is not a JSON boolean is skipped without a message.
    if (auto ready = parse_readiness(stored->body)) {
      // Cuts the extension off again: "orders.json" has 11 characters, and the first 6 give the
      // asset "orders".
      readiness.insert_or_assign(std::string(file_name.substr(0, file_name.size() - 5)), *ready);
    }
  }
  return readiness;
}

// The asset name in the record also forms the key, so each asset has one suspension and a newer
// one replaces it.
std::expected<void, StorageError> RemoteObjectStore::write(const SuspendedInfo& info) const {
  auto path = record_path("suspended", info.asset_name, ".json");
  if (!path) return std::unexpected(std::move(path.error()));
  auto record = write_compact(info);
  if (!record) return std::unexpected(json_error(record.error()));
  auto put = client_->put(*path, *record, json_type, PutMode::replace);
  if (!put) return std::unexpected(remote_err(put.error()));
  return {};
}

// A missing object is a normal answer, an empty optional, while a body that does not parse is an
// error; read_all, by contrast, skips such entries.
std::expected<std::optional<SuspendedInfo>, StorageError> RemoteObjectStore::read(
    std::string_view asset) const {
  auto path = record_path("suspended", asset, ".json");
  if (!path) return std::unexpected(std::move(path.error()));
  auto stored = client_->get(*path);
  if (!stored) {
    if (stored.error().not_found()) return std::nullopt;
    return std::unexpected(remote_err(stored.error()));
  }
  auto info = parse_suspended_info(stored->body);
  if (!info) return std::unexpected(json_error(info.error()));
  return std::move(*info);
}

std::expected<void, StorageError> RemoteObjectStore::remove(std::string_view asset) const {
  auto path = record_path("suspended", asset, ".json");
  if (!path) return std::unexpected(std::move(path.error()));
  // No version is given, so whichever suspension stands there is deleted, unlike the lock deletes,
  // which are bound to the version read.
  auto removed = client_->remove(*path, std::nullopt);
  // Not found counts as success, so removing a suspension twice is harmless.
  if (removed || removed.error().not_found()) return {};
  if (!removed.error().unanswered()) return std::unexpected(remote_err(removed.error()));
  // The delete may have been carried out: a suspension that is gone now was removed. One still
  // there, or a read that shows nothing, leaves the delete's error.
  auto after = client_->head(*path);
  if (!after && after.error().not_found()) return {};
  return std::unexpected(remote_err(removed.error()));
}

// Asks with a head request and never looks at the body: a suspension whose record does not parse
// still exists here, although read fails on it.
std::expected<bool, StorageError> RemoteObjectStore::exists(std::string_view asset) const {
  auto path = record_path("suspended", asset, ".json");
  if (!path) return std::unexpected(std::move(path.error()));
  auto found = client_->head(*path);
  if (found) return true;
  if (found.error().not_found()) return false;
  return std::unexpected(remote_err(found.error()));
}

std::expected<std::string, StorageError> RemoteObjectStore::upload_file(
    const std::filesystem::path& file, std::string_view key) const {
  // The whole file is held in memory until the put returns, so memory use grows with file size.
  auto bytes = platform::os::read_file(file);
  if (!bytes) return std::unexpected(StorageError::os(bytes.error()));
  const ObjectPath path = ObjectPath::join(prefix_, key);
  // Without a prefix, a key such as "" or "/" has no segments left and names no object.
  if (path.empty()) {
    return std::unexpected(
        StorageError{StorageError::Io{"upload failed: the object key is empty"}});
  }
  auto put = client_->put(path, *bytes, bytes_type, PutMode::replace);
  if (!put) {
    return std::unexpected(
        StorageError{StorageError::Io{fmt::format("upload failed: {}", put.error().to_string())}});
  }
  // The normalized path with the prefix, not the key as given: "a//b.bin" below "team" returns
  // "team/a/b.bin".
  return path.text();
}

}  // namespace vesk::runtime::storage::remote
