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

// The holder a lock object names; nullopt when its bytes are not a lock record.
std::optional<std::string> holder_of(std::string_view body) {
  auto info = lock::parse_lock_info(body);
  if (!info) return std::nullopt;
  return std::move(info->execution_id);
}

}  // namespace

StorageError remote_err(const ClientError& error) {
  return StorageError{StorageError::Io{error.to_string()}};
}

RemoteObjectStore::RemoteObjectStore(std::optional<std::string> prefix,
                                     std::shared_ptr<const ObjectClient> client,
                                     const platform::time::Clock& clock)
    : prefix_(std::move(prefix)), client_(std::move(client)), clock_(&clock) {}

std::string RemoteObjectStore::debug_text() const {
  if (!prefix_) return "RemoteObjectStore { prefix: none }";
  std::string quoted;
  for (const char c : *prefix_) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return fmt::format("RemoteObjectStore {{ prefix: \"{}\" }}", quoted);
}

std::expected<ObjectPath, StorageError> RemoteObjectStore::record_path(
    std::string_view directory, std::string_view name, std::string_view extension) const {
  if (auto valid = validate_filename(name); !valid) return std::unexpected(valid.error());
  return ObjectPath::join(prefix_, fmt::format("{}/{}{}", directory, name, extension));
}

std::expected<bool, StorageError> RemoteObjectStore::try_create(const ObjectPath& path,
                                                                std::string_view record) const {
  auto created = client_->put(path, record, json_type, PutMode::create_only);
  if (created) return true;
  if (created.error().precondition_failed()) return false;
  return std::unexpected(remote_err(created.error()));
}

std::expected<bool, StorageError> RemoteObjectStore::acquire(std::string_view name,
                                                             lock::LockTtl ttl,
                                                             std::string_view execution_id) const {
  auto path = record_path("locks", name, ".lock");
  if (!path) return std::unexpected(std::move(path.error()));
  auto record =
      lock::write_compact(lock::LockInfo::taken_now(std::string(execution_id), ttl, *clock_));
  if (!record) return std::unexpected(json_error(record.error()));

  auto created = try_create(*path, *record);
  if (!created || *created) return created;

  auto current = client_->get(*path);
  if (!current) {
    // Released since the create attempt: one more attempt decides.
    if (current.error().not_found()) return try_create(*path, *record);
    return std::unexpected(remote_err(current.error()));
  }
  auto info = lock::parse_lock_info(current->body);
  if (info && !info->is_expired(*clock_)) return false;
  std::optional<std::string> expected_holder;
  if (info) expected_holder = std::move(info->execution_id);
  return replace_if_holder_unchanged(*path, *record, expected_holder);
}

std::expected<bool, StorageError> RemoteObjectStore::replace_if_holder_unchanged(
    const ObjectPath& path, std::string_view record,
    const std::optional<std::string>& expected_holder) const {
  auto again = client_->get(path);
  if (!again) {
    if (again.error().not_found()) return try_create(path, record);
    return std::unexpected(remote_err(again.error()));
  }
  // Someone else took the stale lock over between the two reads: theirs stays.
  if (holder_of(again->body) != expected_holder) return false;
  // Bound to the version just read: a lock re-created since then is not deleted, and the create
  // below then finds it and answers false.
  auto removed = client_->remove(path, again->version);
  if (!removed && !removed.error().not_found() && !removed.error().precondition_failed()) {
    logging::warn(log_target, "failed to delete lock before re-creation",
                  {{"error", removed.error()}});
  }
  return try_create(path, record);
}

std::expected<void, StorageError> RemoteObjectStore::release(std::string_view name,
                                                             std::string_view execution_id) const {
  auto path = record_path("locks", name, ".lock");
  if (!path) return std::unexpected(std::move(path.error()));
  auto current = client_->get(*path);
  if (!current) {
    if (current.error().not_found()) return {};
    return std::unexpected(remote_err(current.error()));
  }
  // A lock that names another holder (or none) was taken over after this holder's ran out.
  if (holder_of(current->body) != execution_id) return {};
  auto removed = client_->remove(*path, current->version);
  if (removed || removed.error().not_found() || removed.error().precondition_failed()) return {};
  return std::unexpected(remote_err(removed.error()));
}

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
    if (!file_name.ends_with(".json") || file_name.size() == 5) continue;
    auto stored = client_->get(object);
    if (!stored) {
      logging::warn(log_target, "failed to read readiness entry", {{"error", stored.error()}});
      continue;
    }
    // A value that is not a JSON boolean is skipped without a message.
    if (auto ready = parse_readiness(stored->body)) {
      readiness.insert_or_assign(std::string(file_name.substr(0, file_name.size() - 5)), *ready);
    }
  }
  return readiness;
}

std::expected<void, StorageError> RemoteObjectStore::write(const SuspendedInfo& info) const {
  auto path = record_path("suspended", info.asset_name, ".json");
  if (!path) return std::unexpected(std::move(path.error()));
  auto record = write_compact(info);
  if (!record) return std::unexpected(json_error(record.error()));
  auto put = client_->put(*path, *record, json_type, PutMode::replace);
  if (!put) return std::unexpected(remote_err(put.error()));
  return {};
}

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
  auto removed = client_->remove(*path, std::nullopt);
  if (removed || removed.error().not_found()) return {};
  return std::unexpected(remote_err(removed.error()));
}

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
  auto bytes = platform::os::read_file(file);
  if (!bytes) return std::unexpected(StorageError::os(bytes.error()));
  const ObjectPath path = ObjectPath::join(prefix_, key);
  if (path.empty()) {
    return std::unexpected(
        StorageError{StorageError::Io{"upload failed: the object key is empty"}});
  }
  auto put = client_->put(path, *bytes, bytes_type, PutMode::replace);
  if (!put) {
    return std::unexpected(
        StorageError{StorageError::Io{fmt::format("upload failed: {}", put.error().to_string())}});
  }
  return path.text();
}

}  // namespace vesk::runtime::storage::remote
