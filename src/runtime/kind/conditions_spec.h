#pragma once

#include <expected>
#include <vector>

#include "platform/yaml/reader.h"
#include "runtime/kind/desired_condition.h"
#include "runtime/kind/kind_error.h"

namespace vesk::runtime::kind {

// The spec of a Conditions resource: its conditions in the order written. In the document the
// spec is the list itself, a YAML sequence of condition mappings. Names need not differ here;
// repeated names are refused per Asset when onDrift entries are merged.
struct ConditionsSpec {
  std::vector<DesiredCondition> conditions;

  // Refuses an empty list (kind "Conditions", "spec must contain at least one condition"), then
  // validates each condition in order and returns the first failure unchanged (kind "Asset").
  std::expected<void, KindError> validate() const;

  bool operator==(const ConditionsSpec&) const = default;
};

// Reads the `spec` value of a Conditions document: a sequence ("invalid type: ..., expected a
// sequence" otherwise), each item read as a resource document's condition; the first bad item
// ends the reading with its error. An empty sequence reads; validate() refuses it.
platform::yaml::Read<ConditionsSpec> read_conditions_spec(const platform::yaml::Value& value);

}  // namespace vesk::runtime::kind
