#include "runtime/evaluate/evaluate_condition.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>

#include "runtime/evaluate/command/evaluate_command.h"
#include "runtime/evaluate/evaluate_boolean.h"
#include "runtime/evaluate/freshness/evaluate_freshness.h"
#include "runtime/evaluate/require_select_only.h"

namespace vesk::runtime::evaluate {
namespace {

namespace connection = warehouse;
using SteadyClock = std::chrono::steady_clock;
using Deadline = std::optional<SteadyClock::time_point>;

// How long a condition may take: with neither a deadline nor a stop that can come, everything runs
// on the calling thread; otherwise queries run on `runtime`'s pool for blocking calls so that the
// caller can stop waiting.
struct Limit {
  platform::task::Runtime* runtime = nullptr;  // set whenever `deadline` or `stop` is
  Deadline deadline;
  std::stop_token stop;

  bool offloads() const { return deadline.has_value() || stop.stop_possible(); }
};

// A condition's status, or nullopt when the deadline passed or the stop came first.
using Outcome = std::expected<std::optional<ConditionStatus>, EvaluateError>;
// A query's answer, or nullopt when the deadline passed or the stop came first.
using QueryOutcome = std::optional<std::expected<nlohmann::json, connection::ConnectionError>>;

Deadline deadline_after(const duration::Duration& limit) {
  const SteadyClock::time_point now = SteadyClock::now();
  const std::chrono::nanoseconds span = limit.as_nanoseconds();
  if (span > SteadyClock::time_point::max() - now) return std::nullopt;
  return now + std::chrono::duration_cast<SteadyClock::duration>(span);
}

EvaluateError connection_failed(connection::ConnectionError error) {
  return EvaluateError{EvaluateError::ConnectionFailed{std::move(error)}};
}

QueryOutcome run_query(const SharedConnection& shared, std::string sql, const Limit& limit) {
  if (!limit.offloads()) return shared->query_scalar(sql);
  // The task owns its SQL text and a share of the connection: it may outlive this call. It learns
  // the deadline too, so that it ends its waits on the service by then and can cancel what it
  // started there.
  auto task = limit.runtime->spawn_blocking(
      [shared, sql = std::move(sql), deadline = limit.deadline](std::stop_token stop) {
        return shared->query_scalar_stoppable(sql, connection::CallerLimit{stop, deadline});
      });
  auto finished =
      limit.deadline ? task.wait_until(*limit.deadline, limit.stop) : task.wait(limit.stop);
  if (!finished) {
    // The answer is no longer wanted: a query that can end early does, rather than run on.
    task.abort();
    return std::nullopt;
  }
  if (!*finished) {
    // The query threw, or the runtime is shutting down: no answer, reported as a failed query.
    return std::unexpected(connection::ConnectionError{
        connection::ConnectionError::QueryFailed{finished->error().to_string()}});
  }
  return std::move(**finished);
}

Outcome evaluate_sql(const kind::SqlCondition& condition, const SharedConnection& shared,
                     const Limit& limit) {
  if (!shared) return std::unexpected(EvaluateError{EvaluateError::NoConnection{condition.name}});
  auto single = require_select_only(condition.query, shared->sql_dialect().rules);
  if (!single) return std::unexpected(std::move(single.error()));
  QueryOutcome value = run_query(shared, condition.query, limit);
  if (!value) return std::nullopt;
  if (!*value) return std::unexpected(connection_failed(std::move(value->error())));
  auto status = evaluate_boolean(std::move(**value));
  if (!status) return std::unexpected(std::move(status.error()));
  return std::move(*status);
}

Outcome evaluate_freshness_condition(const kind::FreshnessCondition& condition,
                                     std::string_view asset_name, const SharedConnection& shared,
                                     const Limit& limit, const platform::time::Clock& clock) {
  if (!shared) return std::unexpected(EvaluateError{EvaluateError::NoConnection{condition.name}});
  auto sql = shared->freshness_sql(std::string(asset_name), condition.column);
  if (!sql) return std::unexpected(connection_failed(std::move(sql.error())));
  QueryOutcome value = run_query(shared, std::move(*sql), limit);
  if (!value) return std::nullopt;
  if (!*value) return std::unexpected(connection_failed(std::move(value->error())));
  auto status = freshness::evaluate_freshness(std::move(**value), condition.max_age, clock);
  if (!status) return std::unexpected(std::move(status.error()));
  return std::move(*status);
}

Outcome evaluate_variant(const kind::DesiredCondition& condition, std::string_view asset_name,
                         const SharedConnection& shared, const Limit& limit,
                         const platform::time::Clock& clock) {
  if (const auto* sql = std::get_if<kind::SqlCondition>(&condition.variant)) {
    return evaluate_sql(*sql, shared, limit);
  }
  if (const auto* fresh = std::get_if<kind::FreshnessCondition>(&condition.variant)) {
    return evaluate_freshness_condition(*fresh, asset_name, shared, limit, clock);
  }
  return command::evaluate_command(std::get<kind::CommandCondition>(condition.variant),
                                   limit.deadline, limit.stop);
}

ConditionResult result_of(const kind::DesiredCondition& condition, ConditionStatus status) {
  return ConditionResult{condition.name(), std::string(condition.type_text()), std::move(status)};
}

}  // namespace

std::expected<ConditionResult, EvaluateError> evaluate_condition(
    platform::task::Runtime& runtime, const kind::DesiredCondition& condition,
    std::string_view asset_name, const SharedConnection& connection,
    const duration::Duration& default_timeout, const platform::time::Clock& clock,
    std::stop_token stop) {
  if (stop.stop_requested()) return std::unexpected(EvaluateError{EvaluateError::Cancelled{}});
  const duration::Duration& limit = condition.timeout().value_or(default_timeout);
  const Limit bounds{&runtime, deadline_after(limit), stop};
  Outcome outcome = evaluate_variant(condition, asset_name, connection, bounds, clock);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (!*outcome) {
    if (stop.stop_requested()) return std::unexpected(EvaluateError{EvaluateError::Cancelled{}});
    return std::unexpected(EvaluateError{EvaluateError::TimedOut{condition.name(), limit.secs()}});
  }
  return result_of(condition, std::move(**outcome));
}

std::expected<ConditionResult, EvaluateError> evaluate_condition_inner(
    const kind::DesiredCondition& condition, std::string_view asset_name,
    const warehouse::Connection* connection, const platform::time::Clock& clock) {
  // A share that owns nothing: without a deadline nothing outlives this call.
  const SharedConnection borrowed(SharedConnection(), connection);
  Outcome outcome = evaluate_variant(condition, asset_name, borrowed, Limit{}, clock);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // Without a deadline every outcome is a status.
  return result_of(condition, std::move(**outcome));
}

}  // namespace vesk::runtime::evaluate
