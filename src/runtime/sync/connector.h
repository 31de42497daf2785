#pragma once

#include "runtime/evaluate/asset_connection.h"

namespace vesk::runtime::sync {

// The sync side opens a compiled connection as the evaluation does: `connect_resolved`
// (ResolvedConnection::connect) in production; tests hand in their own warehouse. Called from the
// thread that runs the sync.
using Connector = evaluate::Connector;
using evaluate::connect_resolved;

}  // namespace vesk::runtime::sync
