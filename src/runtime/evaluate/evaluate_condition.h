#pragma once

#include <expected>
#include <memory>
#include <stop_token>
#include <string_view>

#include "platform/task/runtime.h"
#include "platform/time/clock.h"
#include "runtime/duration/duration.h"
#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/evaluate/evaluate_error.h"
#include "runtime/kind/desired_condition.h"
#include "runtime/warehouse/connection.h"

namespace vesk::runtime::evaluate {

// A live connection shared with work that a time limit may abandon: the abandoned query keeps it
// alive until it returns. Null for an asset without a connection.
using SharedConnection = std::shared_ptr<const warehouse::Connection>;

// Evaluates one condition under its time limit: its own `timeout`, else `default_timeout`. The
// deadline is now plus that limit (a deadline beyond the steady clock's range means none). When
// the deadline passes before the condition is done, the condition is abandoned and the call fails
// with TimedOut, carrying the condition's name and the limit's whole seconds; a condition done by
// the deadline wins over it.
//
// A warehouse query runs on `runtime`'s pool for blocking calls with its own copy of the SQL text
// and a share of `connection`, through query_scalar_stoppable, which learns the deadline. At the
// deadline it is told to stop and not waited for: a query that can end early does (a query run by
// a child program has that program killed and reaped; a query on a service is cancelled there),
// one that cannot runs on, its answer dropped. A command's process
// group is ended and its child reaped (SIGTERM, then SIGKILL after a short grace; see
// evaluate_command) before the call returns. The calling thread waits; it must not be one of
// `runtime`'s worker threads for short work.
//
// A stop requested through `stop` abandons the condition in the same way (at once, but for a
// command's grace), and the call fails with Cancelled (also when the stop came before the call).
//
// The result carries the condition's name, its type text ("SQL", "Freshness", "Command") and the
// status; `clock` dates freshness ages. Errors: those of evaluate_condition_inner, TimedOut and
// Cancelled.
std::expected<ConditionResult, EvaluateError> evaluate_condition(
    platform::task::Runtime& runtime, const kind::DesiredCondition& condition,
    std::string_view asset_name, const SharedConnection& connection,
    const duration::Duration& default_timeout,
    const platform::time::Clock& clock = platform::time::system_clock(), std::stop_token stop = {});

// Evaluates one condition without a time limit, entirely on the calling thread.
//   SQL: needs a connection (NoConnection with the condition's name); the query must be exactly
//     one query in the connection's dialect (NotSelectOnly, and nothing is sent); it is sent
//     unchanged with query_scalar (its failure: ConnectionFailed) and its value read by
//     evaluate_boolean.
//   Freshness: needs a connection (NoConnection); the query is the connection's freshness_sql for
//     the table `asset_name` and the condition's `column` (its failure: ConnectionFailed), run
//     with query_scalar (ConnectionFailed) and its value read by freshness::evaluate_freshness
//     against `maxAge`.
//   Command: command::evaluate_command; no connection needed.
// `connection` is borrowed for the call and may be null.
std::expected<ConditionResult, EvaluateError> evaluate_condition_inner(
    const kind::DesiredCondition& condition, std::string_view asset_name,
    const warehouse::Connection* connection,
    const platform::time::Clock& clock = platform::time::system_clock());

}  // namespace vesk::runtime::evaluate
