#include "runtime/storage/remote/unanswered_locks.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/log/logger.h"
#include "platform/task/timer.h"
#include "runtime/storage/lock/lock_info.h"
#include "runtime/storage/remote/remote_object_store.h"

namespace vesk::runtime::storage::remote {
namespace {

using platform::time::MonoTime;
using namespace std::chrono_literals;

constexpr std::string_view unanswered_log_target = "vesk_core::runtime::storage::remote";

// The pauses before the holder's release is tried again.
constexpr std::array<std::chrono::milliseconds, 3> release_backoffs{500ms, 1000ms, 2000ms};
// The pauses between two rounds of settle(): the first, and the longest it doubles up to.
constexpr std::chrono::milliseconds first_round_backoff = 1s;
constexpr std::chrono::milliseconds longest_round_backoff = 5s;

}  // namespace

std::expected<bool, ClientError> release_fenced(const ObjectClient& client, const ObjectPath& path,
                                                std::string_view holder) {
  auto current = client.get(path);
  if (!current) {
    if (current.error().not_found()) return false;
    return std::unexpected(std::move(current.error()));
  }
  if (lock::holder_of(current->body) != holder) return false;
  auto removed = client.remove(path, current->version);
  if (removed) return true;
  if (removed.error().not_found() || removed.error().precondition_failed()) return false;
  if (!removed.error().unanswered()) return std::unexpected(std::move(removed.error()));
  // The delete may have been carried out: only a lock still there, as it was, is still held.
  auto after = client.get(path);
  if (!after) {
    if (after.error().not_found()) return true;
    return std::unexpected(std::move(removed.error()));
  }
  if (after->version != current->version) return false;
  return std::unexpected(std::move(removed.error()));
}

UnansweredLocks::UnansweredLocks(const platform::time::MonotonicClock& clock, PauseUntil pause)
    : clock_(clock), pause_(std::move(pause)) {}

void UnansweredLocks::sleep_until(MonoTime until) { platform::task::sleep_until(until); }

UnansweredLocks::Entry* UnansweredLocks::find(const ObjectPath& path, std::string_view holder) {
  auto at = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return entry.path == path && entry.holder == holder;
  });
  return at == entries_.end() ? nullptr : &*at;
}

void UnansweredLocks::drop_if_idle(const ObjectPath& path, std::string_view holder) {
  std::erase_if(entries_, [&](const Entry& entry) {
    return entry.path == path && entry.holder == holder && !entry.held && !entry.in_round &&
           !entry.settled_after;
  });
}

void UnansweredLocks::begin_acquire(const ObjectPath& path, std::string_view holder) {
  std::unique_lock guard(mu_);
  // A round releasing this very lock now could take away the lock this acquire is about to take.
  round_done_.wait(guard, [&] {
    const Entry* entry = find(path, holder);
    return entry == nullptr || !entry->in_round;
  });
  if (Entry* entry = find(path, holder)) {
    entry->held = true;
  } else {
    entries_.push_back(Entry{path, std::string(holder), std::nullopt, true, false});
  }
}

void UnansweredLocks::end_acquire(const ObjectPath& path, std::string_view holder, bool taken) {
  if (taken) return;
  const std::lock_guard guard(mu_);
  if (Entry* entry = find(path, holder)) entry->held = false;
  drop_if_idle(path, holder);
}

void UnansweredLocks::remember(const ObjectPath& path, std::string_view holder,
                               std::chrono::seconds window) {
  const MonoTime settled_after = clock_.now() + window;
  const std::lock_guard guard(mu_);
  if (Entry* entry = find(path, holder)) {
    entry->settled_after = std::max(entry->settled_after.value_or(settled_after), settled_after);
    return;
  }
  entries_.push_back(Entry{path, std::string(holder), settled_after, false, false});
}

void UnansweredLocks::warn_remembered(const ObjectPath& path, const ClientError& error) const {
  platform::log::warn(unanswered_log_target,
                      "sync lock request unanswered, the lock is released later",
                      {{"lock", path.text()}, {"error", error}});
}

std::expected<bool, StorageError> UnansweredLocks::after_unanswered_create(
    const ObjectClient& client, const ObjectPath& path, std::string_view holder,
    const ClientError& error) {
  // Whatever the read-back shows, the put may still be carried out later.
  remember(path, holder, late_request_window);
  auto stored = client.get(path);
  if (stored && lock::holder_of(stored->body) == holder) return true;
  warn_remembered(path, error);
  // Another holder's lock: refused as a create-only put that found it would have been.
  if (stored) return false;
  return std::unexpected(remote_err(error));
}

std::expected<void, ClientError> UnansweredLocks::release(const ObjectClient& client,
                                                          const ObjectPath& path,
                                                          std::string_view holder) {
  const MonoTime began = clock_.now();
  auto released = release_fenced(client, path, holder);
  for (const std::chrono::milliseconds backoff : release_backoffs) {
    if (released || !released.error().unanswered()) break;
    if (clock_.now() - began >= object_store_stall_limit) break;
    pause_(clock_.now() + backoff);
    released = release_fenced(client, path, holder);
  }
  if (!released && released.error().unanswered()) {
    remember(path, holder, std::chrono::seconds(0));
    warn_remembered(path, released.error());
  }
  {
    const std::lock_guard guard(mu_);
    if (Entry* entry = find(path, holder)) entry->held = false;
    drop_if_idle(path, holder);
  }
  if (!released) return std::unexpected(std::move(released.error()));
  return {};
}

std::size_t UnansweredLocks::releasable() const {
  return static_cast<std::size_t>(std::count_if(
      entries_.begin(), entries_.end(), [](const Entry& e) { return e.settled_after && !e.held; }));
}

std::size_t UnansweredLocks::release_all(const ObjectClient& client,
                                         std::optional<MonoTime> start_by) {
  // Marked while their requests run, so that two threads never release one lock at once and no
  // acquire of it starts meanwhile.
  std::vector<std::pair<ObjectPath, std::string>> round;
  {
    const std::lock_guard guard(mu_);
    for (Entry& entry : entries_) {
      if (!entry.settled_after || entry.held || entry.in_round) continue;
      entry.in_round = true;
      round.emplace_back(entry.path, entry.holder);
    }
  }
  bool answering = true;
  for (const auto& [path, holder] : round) {
    const MonoTime began = clock_.now();
    std::optional<std::expected<bool, ClientError>> released;
    if (answering && (!start_by || began <= *start_by)) {
      released = release_fenced(client, path, holder);
    }
    {
      const std::lock_guard guard(mu_);
      Entry* entry = find(path, holder);  // an entry in a round is never dropped meanwhile
      entry->in_round = false;
      if (released && *released && began >= *entry->settled_after) {
        entry->settled_after.reset();
        drop_if_idle(path, holder);
      }
    }
    round_done_.notify_all();
    if (!released) continue;
    if (!*released) {
      platform::log::warn(unanswered_log_target,
                          "failed to release sync lock left by an unanswered request",
                          {{"lock", path.text()}, {"error", released->error()}});
      answering = !released->error().unanswered();
    } else if (**released) {
      platform::log::info(unanswered_log_target, "released sync lock left by an unanswered request",
                          {{"lock", path.text()}});
    }
  }
  const std::lock_guard guard(mu_);
  return releasable();
}

std::optional<MonoTime> UnansweredLocks::last_try() const {
  const std::lock_guard guard(mu_);
  std::optional<MonoTime> last;
  for (const Entry& entry : entries_) {
    if (!entry.settled_after || entry.held) continue;
    last = std::max(last.value_or(*entry.settled_after), *entry.settled_after);
  }
  if (!last) return std::nullopt;
  return *last + longest_round_backoff;
}

std::optional<MonoTime> UnansweredLocks::next_window_end(MonoTime now) const {
  const std::lock_guard guard(mu_);
  std::optional<MonoTime> next;
  for (const Entry& entry : entries_) {
    if (!entry.settled_after || entry.held || *entry.settled_after <= now) continue;
    next = std::min(next.value_or(*entry.settled_after), *entry.settled_after);
  }
  return next;
}

std::size_t UnansweredLocks::settle(const ObjectClient& client, std::optional<MonoTime> start_by) {
  std::chrono::milliseconds backoff = first_round_backoff;
  for (;;) {
    const std::optional<MonoTime> last = start_by ? start_by : last_try();
    const std::size_t left = release_all(client, last);
    if (left == 0 || !last) return left;
    const MonoTime now = clock_.now();
    MonoTime next = now + backoff;
    if (auto window_end = next_window_end(now)) next = std::min(next, *window_end);
    if (next > *last) return left;
    pause_(next);
    backoff = std::min(backoff * 2, longest_round_backoff);
  }
}

bool UnansweredLocks::empty() const {
  const std::lock_guard guard(mu_);
  return releasable() == 0;
}

}  // namespace vesk::runtime::storage::remote
