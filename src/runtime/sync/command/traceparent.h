#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/time/clock.h"

namespace vesk::runtime::sync::command {

// A new span id, never 0: a process-wide call counter (its own, not the one of execution ids)
// mixed with the clock in nanoseconds since the epoch and the calling thread. Safe from any
// thread.
std::uint64_t generate_span_id(const platform::time::Clock& clock = platform::time::system_clock());

// The W3C Trace Context value "00-{trace id}-{span id}-01" for one stage of a sync: the trace id
// is the execution id with every '-' removed (32 hexadecimal digits for an id of
// platform::id::generate_uuid), the span id a fresh generate_span_id in 16 hexadecimal digits, so
// the stages of one sync share the trace and differ in the span.
std::string build_traceparent(std::string_view execution_id,
                              const platform::time::Clock& clock = platform::time::system_clock());

}  // namespace vesk::runtime::sync::command
