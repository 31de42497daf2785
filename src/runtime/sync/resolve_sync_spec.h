#pragma once

#include <expected>
#include <string_view>

#include "runtime/kind/sync_spec.h"
#include "runtime/sync/sync_error.h"

namespace vesk::runtime::sync {

// The sync spec that a sync of an asset runs: a copy of the sync spec of the asset's first
// on-drift entry (the syncs of later entries never run). `first_entry_sync` is that entry's spec,
// null when the asset has no on-drift entry, which fails with SpecNotDefined carrying the
// asset's name.
std::expected<kind::SyncSpec, SyncError> resolve_sync_spec(std::string_view asset_name,
                                                           const kind::SyncSpec* first_entry_sync);

}  // namespace vesk::runtime::sync
