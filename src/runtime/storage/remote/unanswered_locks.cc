#include "runtime/storage/remote/unanswered_locks.h"

#include <algorithm>
#include <utility>

#include "platform/log/logger.h"
#include "runtime/storage/lock/lock_info.h"
#include "runtime/storage/remote/remote_object_store.h"

namespace vesk::runtime::storage::remote {
namespace {

constexpr std::string_view unanswered_log_target = "vesk_core::runtime::storage::remote";

template <typename Entry>
bool holds_entry(const std::vector<Entry>& entries, const ObjectPath& path,
                 std::string_view holder) {
  return std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
    return entry.path == path && entry.holder == holder;
  });
}

}  // namespace

std::expected<void, ClientError> release_fenced(const ObjectClient& client, const ObjectPath& path,
                                                std::string_view holder) {
  auto current = client.get(path);
  if (!current) {
    if (current.error().not_found()) return {};
    return std::unexpected(std::move(current.error()));
  }
  if (lock::holder_of(current->body) != holder) return {};
  auto removed = client.remove(path, current->version);
  if (removed || removed.error().not_found() || removed.error().precondition_failed()) return {};
  if (!removed.error().unanswered()) return removed;
  // The delete may have been carried out: only a lock still there, as it was, is still held.
  auto after = client.get(path);
  if (!after) {
    if (after.error().not_found()) return {};
    return removed;
  }
  if (after->version != current->version) return {};
  return removed;
}

std::expected<bool, StorageError> UnansweredLocks::after_unanswered_create(
    const ObjectClient& client, const ObjectPath& path, std::string_view holder,
    const ClientError& error) {
  auto stored = client.get(path);
  if (stored) {
    if (lock::holder_of(stored->body) == holder) return true;
    return std::unexpected(remote_err(error));
  }
  if (!stored.error().not_found()) remember(path, holder, error);
  return std::unexpected(remote_err(error));
}

void UnansweredLocks::remember(const ObjectPath& path, std::string_view holder,
                               const ClientError& error) {
  platform::log::warn(unanswered_log_target,
                      "sync lock request unanswered, the lock is released later",
                      {{"lock", path.text()}, {"error", error}});
  const std::lock_guard guard(mu_);
  if (!holds_entry(entries_, path, holder)) entries_.push_back(Entry{path, std::string(holder)});
}

std::size_t UnansweredLocks::release_all(const ObjectClient& client,
                                         std::optional<platform::time::MonoTime> start_by,
                                         const platform::time::MonotonicClock& clock) {
  // Taken out while the requests run, so that two threads never release one lock twice; what is
  // remembered meanwhile stays in entries_.
  std::vector<Entry> round;
  {
    const std::lock_guard guard(mu_);
    round.swap(entries_);
  }
  std::vector<Entry> kept;
  bool answering = true;
  for (Entry& entry : round) {
    if (!answering || (start_by && clock.now() > *start_by)) {
      kept.push_back(std::move(entry));
      continue;
    }
    auto released = release_fenced(client, entry.path, entry.holder);
    if (released) {
      platform::log::info(unanswered_log_target, "released sync lock left by an unanswered request",
                          {{"lock", entry.path.text()}});
      continue;
    }
    platform::log::warn(unanswered_log_target,
                        "failed to release sync lock left by an unanswered request",
                        {{"lock", entry.path.text()}, {"error", released.error()}});
    answering = !released.error().unanswered();
    kept.push_back(std::move(entry));
  }
  const std::lock_guard guard(mu_);
  for (Entry& entry : entries_) {
    if (!holds_entry(kept, entry.path, entry.holder)) kept.push_back(std::move(entry));
  }
  entries_ = std::move(kept);
  return entries_.size();
}

bool UnansweredLocks::empty() const {
  const std::lock_guard guard(mu_);
  return entries_.empty();
}

}  // namespace vesk::runtime::storage::remote
