#pragma once

#include <expected>
#include <vector>

#include "runtime/compile/categorize.h"
#include "runtime/compile/compile_error.h"
#include "runtime/compile/compile_output.h"
#include "runtime/kind/vesk_kind.h"

namespace vesk::runtime::compile {

// Turns the assembled documents (the loaded files, then the generated resources), taken over,
// into one ResolvedAsset per asset and the dependency graph:
// 1. categorize::categorize; its error ends resolution before anything else runs.
// 2. templates::warn_multi_asset_sync for every Sync; warn_unsupported_identity_connections.
// 3. The Identity references of every Sync (its own, then its run, pre and post steps') and of
//    every Connection, used by an asset or not: a name that is no Identity resource is
//    Unresolved "Identity". Syncs and Connections are visited in name order.
// 4. Each asset in order, all of its problems collected:
//    - each upstream that is no Asset is Unresolved "Asset" (naming itself passes);
//    - each onDrift entry: a missing Conditions resource is Unresolved "Conditions" (and the
//      entry goes no further), else a missing Sync is Unresolved "Sync"; else the Sync's spec
//      and each of the Conditions' conditions are copied with the asset's templates expanded;
//      then a condition name repeated over all of the asset's entries is the Parse error
//      "invalid spec for kind Asset: on_drift contains duplicate condition name '{}'". These
//      errors of the entries go in as one (a list when several);
//    - when the entries resolved: each Command condition's identity that is no Identity
//      resource is Unresolved "Identity";
//    - the named connection is compiled (warehouse::resolve_connection_by_name): a
//      missing one is Unresolved "Connection".
//    An asset with errors adds them as one (a list when several) and is left out.
// 5. templates::warn_asset_readiness over the assets that resolved.
// 6. graph::build_graph over them, then graph::collect_cycle_errors.
// No error returns the assets and graph; one error returns it alone; several return Multiple in
// the order: Identity references (3), each failing asset in asset order (4), cycles (6).
std::expected<CompileOutput, CompileError> resolve(std::vector<kind::VeskKind> documents);

// One WARN event kind::connection::ignored_identity_warning, with the fields `connection` and
// `identity`, for each Connection that names an identity its type ignores (ignores_identity),
// whether that Identity exists or not, in name order.
void warn_unsupported_identity_connections(const categorize::ConnectionMap& connections);

}  // namespace vesk::runtime::compile
