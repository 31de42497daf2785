#pragma once

#include <chrono>

#include "runtime/duration/duration.h"

namespace vesk::interface::sync {

// The span of a default time limit (resolve_default_timeout gives nanoseconds) as a Duration,
// whose text is the standard formatting of the span.
runtime::duration::Duration duration_of(std::chrono::nanoseconds span);

// resolve_default_timeout of "vesk.yaml" in the current directory, as a Duration.
runtime::duration::Duration resolve_default_duration();

}  // namespace vesk::interface::sync
