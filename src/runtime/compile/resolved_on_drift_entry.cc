/*
 * Writes one resolved onDrift entry as a YAML mapping and reads such a mapping back. The two
 * functions form a pair: they spell the same four keys, so a key changed on one side only makes
 * the reader miss it in freshly written files. Conditions and the sync go through their own
 * writers and readers.
 */
#include "runtime/compile/resolved_on_drift_entry.h"

#include <utility>

namespace vesk::runtime::compile {

namespace yaml = platform::yaml;

void ResolvedOnDriftEntry::serialize(yaml::Writer& writer) const {
  writer.begin_mapping();
  writer.key("conditions");
  writer.begin_sequence();
  for (const kind::DesiredCondition& condition : conditions) condition.serialize(writer);
  writer.end_sequence();
  writer.key("conditionsRef");
  writer.string(conditions_ref);
  writer.key("sync");
  sync.serialize(writer);
  writer.key("syncRefName");
  writer.string(sync_ref_name);
  writer.end_mapping();
}

yaml::Read<ResolvedOnDriftEntry> read_resolved_on_drift_entry(const yaml::Value& value) {
  const auto read_condition = [](const yaml::Value& item) {
    return kind::read_desired_condition(item, kind::ConditionSource::compiled_file);
  };
  const auto read_conditions = [&](const yaml::Value& list) {
    return yaml::read_list(list, read_condition);
  };
  ResolvedOnDriftEntry entry;
  // The record reader fills the fields of `entry` in place, so on an error some may already be
  // set; returning the error instead of `entry` keeps a half-read one from getting out.
  auto status = yaml::read_record(
      value, "struct ResolvedOnDriftEntry",
      {
          yaml::required("conditions", entry.conditions, read_conditions),
          yaml::required("conditionsRef", entry.conditions_ref, yaml::read_string),
          yaml::required("sync", entry.sync, kind::read_sync_spec),
          yaml::required("syncRefName", entry.sync_ref_name, yaml::read_string),
      });
  if (!status) return std::unexpected(std::move(status.error()));
  return entry;
}

}  // namespace vesk::runtime::compile
