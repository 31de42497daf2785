/*
 * Merges an operation's own time limit with its caller's deadline and stop into one deadline and
 * one stop token, both fixed at construction. Request timeouts are worked out from the clock at
 * the moment of the call, so the settings must be bound afresh before each request rather than
 * kept and reused.
 */
#include "runtime/warehouse/operation_limit.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "platform/process/host_interrupts.h"
#include "runtime/config/vesk_config.h"

namespace vesk::runtime::warehouse {
namespace {

using Clock = OperationLimit::Clock;

Clock::time_point deadline_after(Clock::time_point start, std::chrono::nanoseconds span) {
  // Comparing with the room left on the clock before adding avoids overflow. A span beyond it pins
  // the deadline to the clock's maximum, which bound and token_wait read as no deadline.
  if (span > Clock::time_point::max() - start) return Clock::time_point::max();
  return start + std::chrono::duration_cast<Clock::duration>(span);
}

}  // namespace

duration::Duration operation_time_limit(const std::optional<duration::Duration>& timeout) {
  // A timeout of zero sets no limit of the connection's own either (to Snowflake 0 means none).
  if (timeout && *timeout != duration::Duration::from_secs(0)) return *timeout;
  return config::default_time_limit();
}

OperationLimit::OperationLimit(const duration::Duration& limit, const CallerLimit& caller)
    : OperationLimit(limit, caller, answer_grace) {}

OperationLimit::OperationLimit(const duration::Duration& limit, const CallerLimit& caller,
                               std::chrono::milliseconds overrun)
    : limit_text_(limit.text()),
      deadline_(deadline_after(Clock::now(), limit.as_nanoseconds())),
      caller_deadline_(caller.deadline),
      overrun_(overrun),
      stop_(caller.stop, platform::process::next_host_interrupt()) {
  // The caller's deadline is also kept on its own, because its passing means the operation is
  // abandoned, while running out of the operation's own limit is reported as not finishing in
  // time.
  if (caller_deadline_) deadline_ = std::min(deadline_, *caller_deadline_);
}

OperationLimit OperationLimit::for_cancel() {
  // The result is built directly in the caller's storage. The class can be neither copied nor
  // moved, so returning a named local would not compile.
  return OperationLimit(
      duration::Duration::from_secs(static_cast<std::uint64_t>(cancel_limit.count())), {},
      std::chrono::milliseconds::zero());
}

std::chrono::nanoseconds OperationLimit::left() const {
  const Clock::time_point now = Clock::now();
  if (now >= deadline_) return std::chrono::nanoseconds::zero();
  return deadline_ - now;
}

bool OperationLimit::abandoned() const {
  return stop_.token().stop_requested() || (caller_deadline_ && Clock::now() >= *caller_deadline_);
}

ConnectionError OperationLimit::failure(std::string_view what) const {
  if (abandoned()) {
    return ConnectionError{ConnectionError::QueryFailed{"query stopped before it finished"}};
  }
  return ConnectionError{
      ConnectionError::QueryFailed{fmt::format("{} did not finish within {}", what, limit_text_)}};
}

platform::http::Settings OperationLimit::bound(platform::http::Settings base) const {
  if (deadline_ == Clock::time_point::max()) return base;
  const auto left = std::max(Clock::duration::zero(), deadline_ - Clock::now());
  // Rounding up keeps a remainder below a millisecond from being lost: 1.2 ms left with the
  // one-second grace gives 1002 ms. Once the deadline has passed, just the overrun remains.
  const auto whole = std::chrono::ceil<std::chrono::milliseconds>(left) + overrun_;
  base.timeout = base.timeout ? std::min(*base.timeout, whole) : whole;
  return base;
}

platform::http::Interruption OperationLimit::interruption(std::chrono::milliseconds grace) const {
  return platform::http::Interruption{stop_.token(), grace};
}

google_auth::TokenWait OperationLimit::token_wait() const {
  return google_auth::TokenWait{
      deadline_ == Clock::time_point::max() ? std::nullopt : std::optional(deadline_),
      stop_.token()};
}

}  // namespace vesk::runtime::warehouse
