#include "runtime/evaluate/evaluate_boolean.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace vesk::runtime::evaluate {
namespace {

bool equals_ascii_case_insensitive(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

ConditionStatus returned_false() {
  return ConditionStatus{ConditionStatus::Drifted{"condition returned false"}};
}

}  // namespace

std::string compact_json_for_message(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<ConditionStatus, EvaluateError> evaluate_boolean(nlohmann::json value) {
  if (value.is_boolean()) {
    return value.get<bool>() ? ConditionStatus{ConditionStatus::Ready{}} : returned_false();
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (equals_ascii_case_insensitive(text, "true"))
      return ConditionStatus{ConditionStatus::Ready{}};
    if (equals_ascii_case_insensitive(text, "false")) return returned_false();
  }
  return std::unexpected(EvaluateError{EvaluateError::UnexpectedQueryResult{
      fmt::format("SQL condition must return a scalar boolean (true/false), got: {}",
                  compact_json_for_message(value))}});
}

}  // namespace vesk::runtime::evaluate
