#include "runtime/storage/remote/unanswered_locks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "platform/log/logger.h"
#include "platform/task/timer.h"
#include "platform/time/clock.h"
#include "platform/time/format_time.h"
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
// A round bound of seconds since the epoch, in March 2255, some seven years before the wall
// clock's type runs out (2^63 nanoseconds, in April 2262): a lock whose last live second is
// before it is given the instant it expires, which the clock's type holds with room to spare;
// one live to it or later is said never to expire.
constexpr std::uint64_t max_epoch_secs = 9'000'000'000;

}  // namespace

std::expected<bool, ClientError> release_fenced(const ObjectClient& client, const ObjectPath& path,
                                                std::string_view holder, FencedSight* sight) {
  FencedSight ignored;
  FencedSight& seen = sight != nullptr ? *sight : ignored;
  seen = FencedSight{};
  auto current = client.get(path);
  if (!current) {
    if (current.error().not_found()) return false;
    return std::unexpected(std::move(current.error()));
  }
  if (lock::holder_of(current->body) != holder) return false;
  if (auto info = lock::parse_lock_info(current->body)) seen.record = std::move(*info);
  seen.standing = true;
  auto removed = client.remove(path, current->version);
  if (removed) return true;
  if (removed.error().not_found() || removed.error().precondition_failed()) return false;
  if (!removed.error().unanswered()) return std::unexpected(std::move(removed.error()));
  // The delete may have been carried out: only a lock still there, as it was, is still held.
  auto after = client.get(path);
  if (!after) {
    if (after.error().not_found()) return true;
    seen.standing = false;
    return std::unexpected(std::move(removed.error()));
  }
  if (after->version != current->version) return false;
  return std::unexpected(std::move(removed.error()));
}

UnansweredLocks::UnansweredLocks(const platform::time::MonotonicClock& clock, PauseUntil pause)
    : clock_(clock), pause_(std::move(pause)) {}

void UnansweredLocks::sleep_until(MonoTime until, std::stop_token stop) {
  platform::task::sleep_until(until, std::move(stop));
}

UnansweredLocks::Entry* UnansweredLocks::find(const ObjectPath& path, std::string_view holder) {
  auto at = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return entry.path == path && entry.holder == holder;
  });
  return at == entries_.end() ? nullptr : &*at;
}

UnansweredLocks::Entry& UnansweredLocks::entry_of(const ObjectPath& path, std::string_view holder) {
  if (Entry* entry = find(path, holder)) return *entry;
  entries_.push_back(Entry{.path = path, .holder = std::string(holder)});
  return entries_.back();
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
  entry_of(path, holder).held = true;
}

void UnansweredLocks::end_acquire(const ObjectPath& path, std::string_view holder,
                                  const std::optional<lock::LockInfo>& taken) {
  const std::lock_guard guard(mu_);
  Entry* entry = find(path, holder);
  if (entry == nullptr) return;
  if (taken) {
    // A record read back during the acquire is the one that stands; else it is the one written.
    if (!entry->known.record) entry->known.record = *taken;
    return;
  }
  entry->held = false;
  drop_if_idle(path, holder);
}

void UnansweredLocks::remember(const ObjectPath& path, std::string_view holder,
                               MonoTime settled_after, MonoTime try_until) {
  const std::lock_guard guard(mu_);
  Entry& entry = entry_of(path, holder);
  entry.settled_after = std::max(entry.settled_after.value_or(settled_after), settled_after);
  entry.try_until = std::max(entry.try_until.value_or(try_until), try_until);
}

void UnansweredLocks::note_sight(const ObjectPath& path, std::string_view holder,
                                 const FencedSight& sight) {
  const std::lock_guard guard(mu_);
  Entry* entry = find(path, holder);
  if (entry == nullptr) return;
  entry->known.keep_latest(sight);
}

void UnansweredLocks::forgo_rounds() {
  const std::lock_guard guard(mu_);
  rounds_forgone_ = true;
}

void UnansweredLocks::warn_remembered(const ObjectClient& client, const ObjectPath& path,
                                      Request request, const ClientError& error) const {
  {
    // No later try is coming to do what the warning promises.
    const std::lock_guard guard(mu_);
    if (rounds_forgone_) return;
  }
  // Says what came back: nothing at all, or an answer that failed the request.
  std::string_view message = "sync lock request unanswered, the lock is released later";
  if (!error.without_answer()) {
    message = request == Request::create ? "sync lock request failed, the lock is released later"
                                         : "sync lock release failed, tried again later";
  }
  platform::log::warn(unanswered_log_target, message,
                      {{"lock", client.url_of(path)}, {"error", error}});
}

std::expected<bool, StorageError> UnansweredLocks::after_unanswered_create(
    const ObjectClient& client, const ObjectPath& path, std::string_view holder,
    const ClientError& error, MonoTime sent) {
  // Whatever the read-back shows, the put may still be carried out later. A request that
  // stalled was moving until the stall limit before its failure, later than it was sent when
  // making the connection (or getting the credentials it needed) took a while.
  const MonoTime went_out = std::max(sent, clock_.now() - object_store_stall_limit);
  const MonoTime window_end = went_out + late_request_window;
  remember(path, holder, window_end, window_end + longest_round_backoff);
  auto stored = client.get(path);
  if (stored && lock::holder_of(stored->body) == holder) {
    FencedSight sight{.standing = true};
    if (auto info = lock::parse_lock_info(stored->body)) sight.record = std::move(*info);
    note_sight(path, holder, sight);
    return true;
  }
  warn_remembered(client, path, Request::create, error);
  // Another holder's lock: refused as a create-only put that found it would have been.
  if (stored) return false;
  return std::unexpected(remote_err(error));
}

std::expected<void, ClientError> UnansweredLocks::release(const ObjectClient& client,
                                                          const ObjectPath& path,
                                                          std::string_view holder,
                                                          const std::stop_token& stop) {
  const MonoTime began = clock_.now();
  // What the tries saw of the lock, the latest sight of each kind kept.
  FencedSight seen;
  FencedSight last_seen;
  auto released = release_fenced(client, path, holder, &seen);
  last_seen.keep_latest(seen);
  for (const std::chrono::milliseconds backoff : release_backoffs) {
    if (released || !released.error().transient()) break;
    if (clock_.now() - began >= object_store_stall_limit) break;
    pause_(clock_.now() + backoff, stop);
    if (stop.stop_requested()) break;
    released = release_fenced(client, path, holder, &seen);
    last_seen.keep_latest(seen);
  }
  // Once the client is stopped its requests fail (cut short, or not sent) whatever the bucket
  // would say: the holder's lock may well stand, and settle() names it.
  const bool stopped = stop.stop_requested();
  const bool keep_trying = !released && (released.error().transient() || stopped);
  if (keep_trying) {
    remember(path, holder, clock_.now(), began + late_request_window);
    note_sight(path, holder, last_seen);
    // No later try is coming once stopped.
    if (!stopped) warn_remembered(client, path, Request::release, released.error());
  }
  {
    const std::lock_guard guard(mu_);
    if (Entry* entry = find(path, holder)) {
      entry->held = false;
      entry->release_failed = keep_trying;
    }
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
                                         std::optional<MonoTime> start_by,
                                         const std::stop_token& stop) {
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
    FencedSight seen;
    if (answering && (!start_by || began <= *start_by) && !stop.stop_requested()) {
      released = release_fenced(client, path, holder, &seen);
    }
    {
      const std::lock_guard guard(mu_);
      Entry* entry = find(path, holder);  // an entry in a round is never dropped meanwhile
      entry->in_round = false;
      entry->known.keep_latest(seen);
      // No lock of the holder stands now; settled once no late request can leave one.
      if (released && *released) entry->release_failed = false;
      if (released && *released && began >= *entry->settled_after) {
        entry->settled_after.reset();
        drop_if_idle(path, holder);
      }
    }
    round_done_.notify_all();
    if (!released) continue;
    if (!*released) {
      platform::log::warn(unanswered_log_target,
                          "failed to release sync lock that an earlier request left",
                          {{"lock", client.url_of(path)}, {"error", released->error()}});
      answering = !released->error().transient();
    } else if (**released) {
      platform::log::info(unanswered_log_target, "released sync lock that an earlier request left",
                          {{"lock", client.url_of(path)}});
    }
  }
  const std::lock_guard guard(mu_);
  return releasable();
}

std::optional<MonoTime> UnansweredLocks::settled_by() const {
  const std::lock_guard guard(mu_);
  std::optional<MonoTime> last;
  for (const Entry& entry : entries_) {
    if (!entry.settled_after || entry.held || !entry.try_until) continue;
    last = std::max(last.value_or(*entry.try_until), *entry.try_until);
  }
  return last;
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

std::size_t UnansweredLocks::settle(const ObjectClient& client, std::optional<MonoTime> start_by,
                                    const std::stop_token& stop) {
  std::chrono::milliseconds backoff = first_round_backoff;
  // The instant the round to come is due at, when it is the last one.
  std::optional<MonoTime> last_round;
  for (;;) {
    const std::optional<MonoTime> last = start_by ? start_by : settled_by();
    // A pause ends a moment after its instant, so the last round, due at `last`, would start no
    // release under that limit; it runs whole instead. A window that grew meanwhile (a lock
    // remembered by another thread) makes it one round among others.
    const bool final_round = last_round && last && *last <= *last_round;
    const std::size_t left = release_all(client, final_round ? std::nullopt : last, stop);
    if (final_round || left == 0 || !last || stop.stop_requested()) break;
    const MonoTime now = clock_.now();
    MonoTime next = now + backoff;
    if (auto window_end = next_window_end(now)) next = std::min(next, *window_end);
    last_round.reset();
    // One last round as the time for them ends.
    if (next >= *last) {
      if (now >= *last) break;
      next = *last;
      last_round = next;
    }
    pause_(next, stop);
    if (stop.stop_requested()) break;
    backoff = std::min(backoff * 2, longest_round_backoff);
  }
  return account_for_left(client);
}

std::size_t UnansweredLocks::account_for_left(const ObjectClient& client) const {
  std::vector<Entry> standing;
  std::size_t others = 0;
  {
    const std::lock_guard guard(mu_);
    for (const Entry& entry : entries_) {
      if (!entry.settled_after || entry.held) continue;
      if (entry.release_failed) {
        standing.push_back(entry);
      } else {
        ++others;
      }
    }
  }
  for (const Entry& entry : standing) {
    std::string expires_at = "unknown";
    if (entry.known.record) {
      // Expired once the clock's whole seconds are past its last live second.
      const std::uint64_t live_until = entry.known.record->live_until_epoch_secs();
      if (live_until < max_epoch_secs) {
        expires_at = platform::time::format_utc_timestamp(
            platform::time::SysTime(std::chrono::seconds(live_until + 1)));
      } else {
        expires_at = "never";
      }
    }
    // Said as known only when the lock was seen standing after the last request that could
    // have removed it.
    platform::log::error(unanswered_log_target,
                         entry.known.standing == false
                             ? "sync lock not released, it may stay until it expires"
                             : "sync lock not released, it stays until it expires",
                         {{"lock", client.url_of(entry.path)},
                          {"holder", entry.holder},
                          {"expires_at", expires_at}});
  }
  return others;
}

bool UnansweredLocks::empty() const {
  const std::lock_guard guard(mu_);
  return releasable() == 0;
}

}  // namespace vesk::runtime::storage::remote
