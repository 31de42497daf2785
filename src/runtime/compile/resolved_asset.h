#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/compile/resolved_on_drift_entry.h"
#include "runtime/dbt/cloud/job_ids.h"
#include "runtime/kind/asset_spec.h"
#include "runtime/kind/metadata.h"
#include "runtime/warehouse/resolved_connection.h"

namespace vesk::runtime::compile {

// One Asset with every name reference resolved, its templates expanded and its connection
// compiled: what the rest of compilation works on and what a compiled asset file is written from.
// In memory only. A plain value owned by the list that holds it.
struct ResolvedAsset {
  // The asset's metadata; of two Assets of one name, the first one's.
  kind::Metadata metadata;
  // The spec's modelName when set, else the asset's name: the model name of the templates and
  // the compiled "modelName".
  std::string model_name;
  // The asset's own spec as read, its onDrift names unresolved; of two Assets of one name the
  // first one's, its onDrift replaced by the merged list.
  kind::AssetSpec spec;
  // One entry per entry of spec.on_drift, in the same order.
  std::vector<ResolvedOnDriftEntry> on_drift;
  // Absent when the spec names no connection. Carries the identity environment in memory.
  std::optional<warehouse::ResolvedConnection> connection;
  // The dbt Cloud jobs that build the asset: always absent when resolution returns; the dbt
  // Cloud job mapping fills it.
  std::optional<runtime::dbt::cloud::JobIdSet> dbt_cloud_job_ids;

  const std::string& name() const { return metadata.name; }

  bool operator==(const ResolvedAsset&) const = default;
};

}  // namespace vesk::runtime::compile
