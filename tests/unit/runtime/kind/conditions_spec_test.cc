/*
 * Checks a Conditions spec read straight from YAML, without a surrounding document. Each row goes
 * through outcome, which reads, validates and then folds the result into one line, so successes
 * and both kinds of failure share a single table of expected strings.
 */
#include "runtime/kind/conditions_spec.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "support/yaml_text.h"

namespace vesk::runtime::kind {
namespace {

using platform::yaml::Mode;

// What a Conditions document shows for its spec: the read error as the document's YAML error,
// else the validation error, else the names read.
std::string outcome(const char* yaml) {
  auto spec = test_support::read_yaml_text(yaml, Mode::strict, read_conditions_spec);
  // Wraps the bare read error in KindError to get the same prefix that a document error carries.
  if (!spec) return KindError{KindError::Yaml{spec.error().to_string()}}.to_string();
  // Runs only on a spec that was read in full, so a read error hides validation errors.
  if (auto valid = spec->validate(); !valid) return valid.error().to_string();
  // A success lists type and name in list order, which also shows that the order was kept.
  std::string names = "ok:";
  for (const DesiredCondition& condition : spec->conditions) {
    names += fmt::format(" {}={}", condition.type_text(), condition.name());
  }
  return names;
}

TEST(ConditionsSpec, ReadsTheListThenValidatesInOrder) {
  struct Row {
    const char* name;
    const char* yaml;
    const char* expected;
  };
  // The first fault wins at both stages. In first_bad_item_ends_reading the numeric name is
  // reported and the item 7 is not; in second_condition_invalid name and query are both empty and
  // the name is reported. Repeated names pass here, unlike in
  // validate_no_duplicate_condition_names.
  const Row rows[] = {
      {"three_variants_in_order",
       "- {type: SQL, name: a, query: x}\n"
       "- {type: Freshness, name: b, maxAge: 1h, interval: 1m}\n"
       "- {type: Command, name: c, run: [x]}\n",
       "ok: SQL=a Freshness=b Command=c"},
      {"repeated_names_accepted",
       "- {type: SQL, name: a, query: x}\n- {type: SQL, name: a, query: y}\n",
       "ok: SQL=a SQL=a"},
      {"empty_list", "[]\n",
       "invalid spec for kind Conditions: spec must contain at least one condition"},
      {"mapping_holding_the_list", "conditions:\n- {type: SQL, name: a, query: x}\n",
       "failed to parse YAML: invalid type: map, expected a sequence"},
      {"null_spec", "~\n", "failed to parse YAML: invalid type: unit value, expected a sequence"},
      {"first_bad_item_ends_reading",
       "- {type: SQL, name: a, query: x}\n- {type: SQL, name: 1, query: x}\n- 7\n",
       "failed to parse YAML: invalid type: integer `1`, expected a string"},
      {"second_condition_invalid",
       "- {type: SQL, name: a, query: x}\n- {type: SQL, name: '', query: ''}\n",
       "invalid spec for kind Asset: condition name must not be empty"},
      {"first_invalid_reported",
       "- {type: SQL, name: a, query: ''}\n- {type: Command, name: c, run: []}\n",
       "invalid spec for kind Asset: SQL.query must not be empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(outcome(row.yaml), row.expected);
  }
}

}  // namespace
}  // namespace vesk::runtime::kind
