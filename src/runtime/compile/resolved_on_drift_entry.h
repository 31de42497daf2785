#pragma once

#include <string>
#include <vector>

#include "platform/yaml/reader.h"
#include "platform/yaml/writer.h"
#include "runtime/kind/desired_condition.h"
#include "runtime/kind/sync_spec.h"

namespace vesk::runtime::compile {

// One onDrift entry of an asset with its references resolved: what must hold for the asset to be
// ready and the sync that brings it back, both with the asset's templates already expanded. It is
// the onDrift entry of a resolved asset in memory and of a compiled asset file. A plain value.
struct ResolvedOnDriftEntry {
  std::vector<kind::DesiredCondition> conditions;  // a fresh copy per entry, in file order
  std::string conditions_ref;                      // the name of the Conditions resource
  kind::SyncSpec sync;
  std::string sync_ref_name;  // the name of the Sync resource

  // One YAML mapping with the keys "conditions", "conditionsRef", "sync" and "syncRefName", in
  // that order and always all four; each condition by the condition writer, the sync by
  // SyncSpec::serialize. Errors are kept by the writer.
  void serialize(platform::yaml::Writer& writer) const;

  bool operator==(const ResolvedOnDriftEntry&) const = default;
};

// Reads one entry of a compiled asset file, in the value's own mode (lenient for compiled files:
// an empty value reads as a mapping without keys, the two names take any scalar's text). All four
// keys are required; when some are missing, the first in the order conditions, conditionsRef,
// sync, syncRefName is named. Other keys are skipped; a listed key given twice is "duplicate
// field `{}`"; a value that is not a mapping is "invalid type: ..., expected struct
// ResolvedOnDriftEntry". Each condition is read as a compiled file's condition (tag texts only,
// text fields strictly), the sync by read_sync_spec.
platform::yaml::Read<ResolvedOnDriftEntry> read_resolved_on_drift_entry(
    const platform::yaml::Value& value);

}  // namespace vesk::runtime::compile
