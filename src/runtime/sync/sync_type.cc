/*
 * Converts the sync type to and from text by exact comparison, so "Sync" is refused.
 */
#include "runtime/sync/sync_type.h"

#include <string>

namespace vesk::runtime::sync {

// Ignores its argument, so a second enumerator would read "sync" too.
std::string_view sync_type_text(SyncType) { return "sync"; }

std::expected<SyncType, SyncError> parse_sync_type(std::string_view text) {
  if (text == "sync") return SyncType::sync;
  return std::unexpected(SyncError{SyncError::InvalidSyncType{std::string(text)}});
}

}  // namespace vesk::runtime::sync
