#pragma once

#include <utility>
#include <vector>

#include "runtime/compile/resolved_on_drift_entry.h"
#include "runtime/kind/desired_condition.h"

namespace vesk::test_support {

// An onDrift entry that checks `conditions` (from the Conditions resource "checks") and syncs with
// the Sync "fix", which runs `true`.
inline runtime::compile::ResolvedOnDriftEntry on_drift_entry(
    std::vector<runtime::kind::DesiredCondition> conditions) {
  runtime::compile::ResolvedOnDriftEntry entry;
  entry.conditions = std::move(conditions);
  entry.conditions_ref = "checks";
  entry.sync.run.args = {"true"};
  entry.sync_ref_name = "fix";
  return entry;
}

}  // namespace vesk::test_support
