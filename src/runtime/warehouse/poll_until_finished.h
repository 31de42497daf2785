#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <stop_token>

#include "runtime/warehouse/connection_error.h"

namespace vesk::runtime::warehouse {

// The pacing of a wait for work that a warehouse has accepted but not finished (a job or a
// statement still running): calls `poll` after pauses that grow from a quarter of a second,
// doubling, to 5 seconds, until it answers true (finished) or fails, for at most `limit` from the
// call. The last pause ends at the limit and one more poll follows it. Returns true once `poll` has
// answered true, false when the limit passed first (no poll at all for a limit of zero); a failure
// of `poll` is returned unchanged. Once `stop` is requested (the answer is no longer wanted), the
// pause ends and the wait fails with QueryFailed "query stopped before it finished". Blocks the
// calling thread.
std::expected<bool, ConnectionError> poll_until_finished(
    std::chrono::nanoseconds limit,
    const std::function<std::expected<bool, ConnectionError>()>& poll, std::stop_token stop = {});

}  // namespace vesk::runtime::warehouse
