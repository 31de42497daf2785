/*
 * Converts a time limit in nanoseconds to a Duration by formatting the span as text and parsing
 * that text back.
 */
#include "interface/sync/default_timeout.h"

#include <cstdint>
#include <utility>

#include "runtime/config/load_config.h"

namespace vesk::interface::sync {

runtime::duration::Duration duration_of(std::chrono::nanoseconds span) {
  // The casts below go to unsigned types, where a negative count would turn into a huge one, so it
  // becomes zero.
  if (span.count() < 0) span = std::chrono::nanoseconds::zero();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(span);
  // The rest is under one second and fits 32 bits: 1,500,000,000 ns gives 1 s and 500,000,000 ns.
  const auto nanos = span - secs;
  auto parsed = runtime::duration::Duration::parse(runtime::duration::format_span(
      static_cast<std::uint64_t>(secs.count()), static_cast<std::uint32_t>(nanos.count())));
  if (parsed) return std::move(*parsed);
  // Should the text not parse, the whole seconds are kept and the fraction is dropped.
  return runtime::duration::Duration::from_secs(static_cast<std::uint64_t>(secs.count()));
}

runtime::duration::Duration resolve_default_duration() {
  return duration_of(runtime::config::resolve_default_timeout());
}

}  // namespace vesk::interface::sync
