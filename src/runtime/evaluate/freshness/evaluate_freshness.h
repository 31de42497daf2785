#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "platform/time/clock.h"
#include "runtime/duration/duration.h"
#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/evaluate/evaluate_error.h"

namespace vesk::runtime::evaluate::freshness {

// The moment a freshness query's value names, in seconds since the Unix epoch, or nullopt when it
// names none. In this order: a text holding an RFC 3339 date-time with an offset (its instant in
// whole seconds, any fraction dropped); a text holding a decimal floating-point number (optional
// sign, digits with an optional fraction and exponent, or "inf", "infinity", "nan" in any case;
// no blanks around it); a JSON number. Null, booleans, arrays, objects and other texts name none.
std::optional<double> read_timestamp(const nlohmann::json& value);

// Ready when the age of the data (now, with its fraction, minus the value's timestamp) is at most
// `max_age`: equal counts as ready, and so does every negative age (a timestamp in the future).
// An age that is not a number drifts. Drifted reason: "last updated {}s ago, max age is {}s", the
// age rounded to a whole number and the whole seconds of `max_age`.
// Fails with UnexpectedQueryResult "Freshness condition must return a timestamp (RFC3339 string or
// Unix epoch seconds), got: {}", the value as compact JSON, when it names no timestamp.
std::expected<ConditionStatus, EvaluateError> evaluate_freshness(
    nlohmann::json value, const duration::Duration& max_age,
    const platform::time::Clock& clock = platform::time::system_clock());

}  // namespace vesk::runtime::evaluate::freshness
