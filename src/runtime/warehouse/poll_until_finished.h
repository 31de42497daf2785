#pragma once

#include <chrono>
#include <expected>
#include <functional>

#include "runtime/warehouse/connection_error.h"
#include "runtime/warehouse/operation_limit.h"

namespace vesk::runtime::warehouse {

// The pacing of a wait for work that a warehouse has accepted but not finished (a job or a
// statement still running): calls `poll` after pauses that grow from a quarter of a second,
// doubling, to 5 seconds, until it answers true (finished) or fails, within `limit`. No poll starts
// once the limit has no time left: a pause that would reach the end of the time left ends half of
// it (at most a second) before, and the poll after it is the last; the rest of the time is then
// waited out. Returns true once `poll` has answered true, false when the time ran out first; a
// failure of `poll` is returned unchanged, unless the time ran out meanwhile (then false) or the
// operation was abandoned. Once the operation is abandoned (limit.abandoned(), its caller's
// deadline included), the pause ends and the wait fails with limit.failure(...) ("query stopped
// before it finished"). Blocks the calling thread.
std::expected<bool, ConnectionError> poll_until_finished(
    const OperationLimit& limit, const std::function<std::expected<bool, ConnectionError>()>& poll);

}  // namespace vesk::runtime::warehouse
