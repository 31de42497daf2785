#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/time/monotonic_clock.h"

namespace vesk::runtime::serve::guardrail {

// How long to wait before the next sync of an asset whose syncs failed `failures` times in a
// row: 30 seconds, doubled for each further failure, never more than 1800 seconds (reached at 7
// and held for any larger count). A count of 0 is read as 1.
std::chrono::seconds sync_backoff(std::uint32_t failures);

// The sync failure guard of one controller: each asset's count of consecutive failed syncs and
// the instant before which no sync of it is requested. An asset loses both only on a successful
// sync (or an automatic release from suspension); an expired deadline stays and no longer
// applies. Single-owner; the clock is borrowed and must outlive the guard.
class GuardrailState {
 public:
  explicit GuardrailState(const platform::time::MonotonicClock& clock) : clock_(clock) {}

  // Counts one more failure of `name` (the count stops at its largest value rather than wrap)
  // and sets its deadline to now plus the backoff of the new count. Returns the new count.
  std::uint32_t record_sync_failure(const std::string& name);
  // Forgets the count and the deadline of `name`.
  void record_sync_success(const std::string& name);
  // Whether `name` has a deadline and now lies strictly before it.
  bool is_backoff_active(const std::string& name) const;

  std::uint32_t failures(const std::string& name) const;
  std::optional<platform::time::MonoTime> backoff_until(const std::string& name) const;

 private:
  const platform::time::MonotonicClock& clock_;
  std::unordered_map<std::string, std::uint32_t> failures_;
  std::unordered_map<std::string, platform::time::MonoTime> backoff_until_;
};

}  // namespace vesk::runtime::serve::guardrail
