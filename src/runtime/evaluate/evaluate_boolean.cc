/*
 * Turns a query's answer into Ready or Drifted, or into an error that quotes the value. Whatever
 * the boolean and text tests do not claim, such as the text "yes", falls through to the single
 * error at the end.
 */
#include "runtime/evaluate/evaluate_boolean.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "platform/text/ascii_case.h"

namespace vesk::runtime::evaluate {
namespace {

ConditionStatus returned_false() {
  return ConditionStatus{ConditionStatus::Drifted{"condition returned false"}};
}

}  // namespace

std::string compact_json_for_message(const nlohmann::json& value) {
  // The indent of -1 keeps the text on one line. With the default error handler, dump would throw
  // on invalid UTF-8 while the error message is being built.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<ConditionStatus, EvaluateError> evaluate_boolean(nlohmann::json value) {
  if (value.is_boolean()) {
    return value.get<bool>() ? ConditionStatus{ConditionStatus::Ready{}} : returned_false();
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (platform::text::equals_ignoring_ascii_case(text, "true"))
      return ConditionStatus{ConditionStatus::Ready{}};
    if (platform::text::equals_ignoring_ascii_case(text, "false")) return returned_false();
  }
  return std::unexpected(EvaluateError{EvaluateError::UnexpectedQueryResult{
      fmt::format("SQL condition must return a scalar boolean (true/false), got: {}",
                  compact_json_for_message(value))}});
}

}  // namespace vesk::runtime::evaluate
