#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "runtime/compile/compile_error.h"
#include "runtime/kind/asset_spec.h"
#include "runtime/kind/connection/connection_spec.h"
#include "runtime/kind/desired_condition.h"
#include "runtime/kind/identity_spec.h"
#include "runtime/kind/metadata.h"
#include "runtime/kind/sync_spec.h"
#include "runtime/kind/vesk_kind.h"
#include "runtime/warehouse/resolve_connection.h"

// The first step of resolution: the assembled documents sorted by kind, with duplicate names
// refused and the onDrift lists of two Assets of one name merged.
namespace vesk::runtime::compile::categorize {

// One Asset as it goes into resolution.
struct AssetResource {
  kind::Metadata metadata;
  kind::AssetSpec spec;
};

using ConnectionMap = warehouse::ConnectionTable;
using ConditionsMap = std::unordered_map<std::string, std::vector<kind::DesiredCondition>>;
using SyncMap = std::unordered_map<std::string, kind::SyncSpec>;
using IdentityMap = warehouse::IdentityTable;

struct CategorizedResources {
  // One per asset name, in the order in which each name first occurs in the input.
  std::vector<AssetResource> assets;
  ConnectionMap connections;
  ConditionsMap conditions;  // each Conditions resource's list of conditions
  SyncMap syncs;
  IdentityMap identities;
};

// The (kind, name) pairs met so far.
struct KindNameHash {
  std::size_t operator()(const std::pair<std::string, std::string>& key) const noexcept;
};
using SeenSet = std::unordered_set<std::pair<std::string, std::string>, KindNameHash>;

// True, after adding the pair, when (kind, name) was not seen yet; otherwise appends Duplicate
// ("duplicate resource: {} '{}' defined more than once") to `errors` and returns false.
bool check_dup_collect(SeenSet& seen, std::vector<CompileError>& errors, std::string kind,
                       std::string name);

// Sorts the documents, taken over, by kind, in input order:
// - Connection, Conditions, Sync, Identity: the first of a kind and name is kept, every later
//   one is a Duplicate error (duplicates are counted per kind: an Asset and a Sync may share a
//   name);
// - Origin: passed over without any test;
// - Asset: the first of a name is kept; the second has its onDrift entries merged into the
//   first one's (kind::merge_on_drift_entries(first, second)) and the rest of it dropped; the
//   third and every further one is a Duplicate error.
// Any error ends it: one error as itself, several as Multiple in the order met.
std::expected<CategorizedResources, CompileError> categorize(std::vector<kind::VeskKind> documents);

}  // namespace vesk::runtime::compile::categorize
