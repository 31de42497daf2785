/*
 * Builds the trace header value for a stage. Each call draws a new span id from a counter that all
 * threads share, and puts it beside the trace id taken from the execution id.
 */
#include "runtime/sync/command/traceparent.h"

#include <fmt/format.h>

#include <atomic>

#include "platform/id/thread_hash.h"

namespace vesk::runtime::sync::command {

std::uint64_t generate_span_id(const platform::time::Clock& clock) {
  // Process-wide call counter, starting at 0; only ever incremented.
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t clock_value = platform::time::epoch_nanos(clock.now());
  // Relaxed order is enough: only the increment has to be atomic, as no other data is published
  // through the counter.
  const std::uint64_t count = counter.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t span = count ^ clock_value ^ platform::id::current_thread_hash();
  // W3C Trace Context treats an all-zero span id as invalid, and the XOR can come out as 0.
  return span == 0 ? 1 : span;
}

std::string build_traceparent(std::string_view execution_id, const platform::time::Clock& clock) {
  std::string trace_id;
  trace_id.reserve(execution_id.size());
  for (const char c : execution_id) {
    if (c != '-') trace_id.push_back(c);
  }
  // The width 016 pads with leading zeros, so a span of 255 is written 00000000000000ff.
  return fmt::format("00-{}-{:016x}-01", trace_id, generate_span_id(clock));
}

}  // namespace vesk::runtime::sync::command
