#pragma once

#include <expected>
#include <vector>

#include "runtime/dbt/dbt_error.h"
#include "runtime/kind/vesk_kind.h"

namespace vesk::runtime::dbt {

// The dbt part of compilation, between loading the resource files and resolving them: appends to
// the loaded `resources` the resources generated from every dbt Origin among them.
//
//   1. One config per Origin (generate::collect_dbt_origin_configs); with none, the resources stay
//      as they are and nothing is run or read.
//   2. "dbt compile" per config, in order, one at a time (load_manifest); the first failure ends
//      the call with its error. Of two Origins of one name the later one's manifest counts.
//   3. Every Origin's manifest is parsed before anything is generated; a manifest that does not
//      read is ManifestParse with the JSON reader's message.
//   4. Each Origin, in resource order, is expanded (manifest::manifest_to_resources) with the
//      profile settings of its config; the generated resources follow the loaded ones, Origin by
//      Origin. The no-op Sync "vesk-skip-sync" is kept once, however many Origins generate it.
//   5. A relation that two models write (across all manifests) ends the call with the
//      OriginExpansion error of mesh::check_relation_conflicts; otherwise every source Asset whose
//      relation another Origin's model writes is replaced by that model's Asset, in every Asset's
//      upstreams (user-written ones included), and removed.
//
// Blocks the calling thread for the dbt runs. On failure `resources` is left as it was.
std::expected<void, DbtError> expand_dbt_origins(std::vector<kind::VeskKind>& resources);

}  // namespace vesk::runtime::dbt
