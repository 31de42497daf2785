/*
 * Turns the YAML list of a Conditions document into a ConditionsSpec, and checks it in a separate
 * step, so a spec that was read without error may still fail validation.
 */
#include "runtime/kind/conditions_spec.h"

#include <string>
#include <utility>

namespace vesk::runtime::kind {

std::expected<void, KindError> ConditionsSpec::validate() const {
  if (conditions.empty()) {
    return std::unexpected(KindError{
        KindError::InvalidSpec{"Conditions", "spec must contain at least one condition"}});
  }
  for (const DesiredCondition& condition : conditions) {
    auto valid = condition.validate();
    if (!valid) return valid;
  }
  return {};
}

platform::yaml::Read<ConditionsSpec> read_conditions_spec(const platform::yaml::Value& value) {
  // Strict mode is set here whatever mode the caller's value carries, and it must come before
  // read_list, which reads the strict value.
  const platform::yaml::Value strict = value.with_mode(platform::yaml::Mode::strict);
  auto conditions = platform::yaml::read_list(strict, [](const platform::yaml::Value& item) {
    return read_desired_condition(item, ConditionSource::resource_document);
  });
  if (!conditions) return std::unexpected(std::move(conditions.error()));
  return ConditionsSpec{std::move(*conditions)};
}

}  // namespace vesk::runtime::kind
