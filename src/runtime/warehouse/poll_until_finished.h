#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string_view>

#include "runtime/warehouse/connection_error.h"
#include "runtime/warehouse/operation_limit.h"

namespace vesk::runtime::warehouse {

// The wait for work that a warehouse has accepted but not finished (a job or a statement still
// running), `what` in messages ("job {id}", "statement {handle}"). Calls `poll` after pauses that
// grow from a quarter of a second, doubling, to 5 seconds, until it answers true (finished) or
// fails, within `limit`. No poll starts once the limit has no time left: a pause that would reach
// the end of the time left ends half of it (at most a second) before, and the poll after it is the
// last; the rest of the time is then waited out. Once the operation is abandoned
// (limit.abandoned(), its caller's deadline included), the pause ends.
//
// Success once `poll` has answered true. Otherwise:
//  - the time ran out first (a poll failing meanwhile included): limit.failure(what), "{what} did
//    not finish within {limit}";
//  - the operation was abandoned: limit.failure(...), "query stopped before it finished";
//  - `poll` failed with time left and the answer still wanted: its failure, unchanged.
// Whichever way the wait gives up, a poll's own failure included (the work may run on after a poll
// that could not learn its state), the work may still run on the service for nobody, and
// `left_running` (its cancel) is called before the wait returns. The outcome is settled before
// that call: nothing the cancel meets (its failure, an interrupt during it) changes it. Blocks the
// calling thread.
std::expected<void, ConnectionError> poll_until_finished(
    const OperationLimit& limit, std::string_view what,
    const std::function<std::expected<bool, ConnectionError>()>& poll,
    const std::function<void()>& left_running);

}  // namespace vesk::runtime::warehouse
