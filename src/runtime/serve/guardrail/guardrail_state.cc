/*
 * Makes an asset wait longer after each sync failure in a row. A failure raises the count first
 * and then derives a new deadline from it, while a success erases both. The queries look names up
 * without inserting them, so asking about an unknown asset leaves no entry.
 */
#include "runtime/serve/guardrail/guardrail_state.h"

#include <limits>

namespace vesk::runtime::serve::guardrail {

std::chrono::seconds sync_backoff(std::uint32_t failures) {
  constexpr std::uint32_t capped = 7;  // 30 s doubled six times is past the cap
  if (failures >= capped) return std::chrono::seconds(1800);
  const std::uint32_t doublings = failures == 0 ? 0 : failures - 1;
  // One failure shifts by 0 and gives 30 s, three shift by 2 and give 120 s, six shift by 5 and
  // give 960 s.
  return std::chrono::seconds(30LL << doublings);
}

std::uint32_t GuardrailState::record_sync_failure(const std::string& name) {
  // A name not seen before starts at 0 here, so its first failure counts as 1.
  std::uint32_t& count = failures_[name];
  if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
  backoff_until_.insert_or_assign(
      name, platform::time::saturating_add(clock_.now(), sync_backoff(count)));
  return count;
}

void GuardrailState::record_sync_success(const std::string& name) {
  failures_.erase(name);
  backoff_until_.erase(name);
}

bool GuardrailState::is_backoff_active(const std::string& name) const {
  const auto it = backoff_until_.find(name);
  return it != backoff_until_.end() && clock_.now() < it->second;
}

std::uint32_t GuardrailState::failures(const std::string& name) const {
  const auto it = failures_.find(name);
  return it == failures_.end() ? 0 : it->second;
}

std::optional<platform::time::MonoTime> GuardrailState::backoff_until(
    const std::string& name) const {
  const auto it = backoff_until_.find(name);
  if (it == backoff_until_.end()) return std::nullopt;
  return it->second;
}

}  // namespace vesk::runtime::serve::guardrail
