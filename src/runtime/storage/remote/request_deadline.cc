/*
 * Holds one deadline for a client's requests as an atomic count of nanoseconds and derives from it
 * whether, and with what timeout, a request may start. client_for and passed both go through
 * time_left, so they judge the deadline by the same rounding.
 */
#include "runtime/storage/remote/request_deadline.h"

#include <fmt/format.h>

#include <algorithm>

namespace vesk::runtime::storage::remote {

void RequestDeadline::extend_to(platform::time::MonoTime deadline) const {
  const std::int64_t wanted = deadline.time_since_epoch().count();
  // A failed exchange reloads `current`, so the loop compares again with what another thread
  // stored: with 8 s set, a wish for 5 s ends the loop unchanged.
  std::int64_t current = nanos_.load();
  // `none` stands for no deadline, not for the latest one: any deadline replaces it.
  while ((current == none || wanted > current) && !nanos_.compare_exchange_weak(current, wanted)) {
  }
}

std::optional<platform::time::MonoTime> RequestDeadline::at() const {
  const std::int64_t deadline = nanos_.load();
  if (deadline == none) return std::nullopt;
  return platform::time::MonoTime(std::chrono::nanoseconds(deadline));
}

std::optional<std::chrono::milliseconds> RequestDeadline::time_left() const {
  const auto deadline = at();
  if (!deadline) return std::nullopt;
  // The cast truncates toward zero, so 0.9 ms left becomes 0 and already counts as passed.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      *deadline - platform::time::monotonic_clock().now());
}

bool RequestDeadline::passed() const {
  const auto left = time_left();
  return left && left->count() <= 0;
}

std::optional<platform::http::Client> RequestDeadline::client_for(
    const platform::http::Client& http) const {
  const auto left = time_left();
  if (!left) return http;
  if (left->count() <= 0) return std::nullopt;
  platform::http::Settings settings = http.settings();
  // The shorter limit wins: a 30 s timeout with 4 s left becomes 4 s.
  settings.timeout = settings.timeout ? std::min(*settings.timeout, *left) : *left;
  return http.with_settings(settings);
}

ClientError not_sent(std::string_view request) {
  return ClientError::failed(
      fmt::format("{} not sent: the time allowed for the bucket's requests has run out", request));
}

ClientError not_sent_after_stop(std::string_view request) {
  return ClientError::failed(fmt::format("{} not sent: its client was stopped", request));
}

}  // namespace vesk::runtime::storage::remote
