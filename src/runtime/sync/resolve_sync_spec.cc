/*
 * Turns the possibly missing spec of an asset's first on-drift entry into either a copy or an
 * error.
 */
#include "runtime/sync/resolve_sync_spec.h"

#include <string>

namespace vesk::runtime::sync {

std::expected<kind::SyncSpec, SyncError> resolve_sync_spec(std::string_view asset_name,
                                                           const kind::SyncSpec* first_entry_sync) {
  if (first_entry_sync == nullptr) {
    return std::unexpected(SyncError{SyncError::SpecNotDefined{std::string(asset_name)}});
  }
  return *first_entry_sync;
}

}  // namespace vesk::runtime::sync
