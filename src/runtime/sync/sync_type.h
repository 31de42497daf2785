#pragma once

#include <expected>
#include <string_view>

#include "runtime/sync/sync_error.h"

namespace vesk::runtime::sync {

// The kind of a sync; there is one, written "sync".
enum class SyncType { sync };

std::string_view sync_type_text(SyncType type);

// A requested sync type: exactly "sync", else InvalidSyncType carrying the text.
std::expected<SyncType, SyncError> parse_sync_type(std::string_view text);

}  // namespace vesk::runtime::sync
