#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/dbt/manifest/dbt_manifest.h"
#include "runtime/kind/origin/origin_spec.h"
#include "runtime/kind/vesk_kind.h"

// The expansion of a dbt Origin's manifest into ordinary resources: one Asset per model and per
// source table, a Conditions resource of dbt tests for each tested one, the Sync that runs a
// drifted model, and the no-op Sync of tested source tables. Generated resources carry the API
// version of resource files, no annotations, and never pass the document checks.
namespace vesk::runtime::dbt::manifest {

// Names of generated resources.
inline constexpr std::string_view skip_sync_name = "vesk-skip-sync";
std::string model_asset_name(std::string_view origin, std::string_view model);
std::string source_asset_name(std::string_view origin, std::string_view source_name,
                              std::string_view table);

// The profile settings of the Origin's dbt connection; all absent when compilation holds no
// configuration for the Origin. A present but empty text still adds its flag.
struct DbtProfileArgs {
  std::optional<std::string> profiles_dir;
  std::optional<std::string> profile;
  std::optional<std::string> target;
};

// What every Asset of one expansion shares. Borrows from the Origin's spec.
struct DbtExpansionContext {
  std::string_view connection;            // the Origin's connection
  std::span<const std::string> dbt_args;  // "--project-dir" ... appended to each dbt command
  bool auto_sync = true;                  // the Origin's autoSync, true when not set
};

// One Asset to generate. Borrows the name, the default sync and the tests.
struct DbtAssetParams {
  std::vector<std::string> upstreams;
  std::optional<std::string> model_name;
  std::string_view name;
  const kind::origin::DefaultSync& default_sync;  // the sync of the Asset's onDrift entry
  std::map<std::string, std::string> labels;
  std::vector<const DbtNode*> tests;  // test nodes on the Asset, in condition order
};

// The Asset of `params` and, when one of its tests carries test metadata, its Conditions
// resource "dbt-tests-{name}" holding one Command condition per such test, named
// "dbt-test-{test}" and running "dbt test --select {test}" with the dbt arguments; the Asset then
// has one onDrift entry pairing those conditions with the default sync ("beforeOrigin").
std::pair<kind::VeskKind, std::optional<kind::VeskKind>> build_asset_with_conditions(
    const DbtAssetParams& params, const DbtExpansionContext& context);

// The resources generated for the Origin `origin_name` from its manifest, in this order:
//   1. per source table, by Asset name "{origin}.{source_name}.{table}" in byte order: its
//      Conditions resource (when tested), then its Asset (no upstreams, no modelName), whose
//      onDrift entry uses "vesk-skip-sync";
//   2. the Sync "vesk-skip-sync" (run "true") when any source table has tests, with or without
//      test metadata;
//   3. the Sync "{origin}-dbt-run" (run "dbt run --select {{ asset.modelName }}" with the dbt
//      arguments) when the Origin has no defaultSync; models then use it, else the defaultSync;
//   4. per model, by model name in byte order: its Conditions resource (when tested), then its
//      Asset "{origin}.{model}", with the sources and models it depends on as upstreams (in
//      depends_on order, repeats kept; other nodes add nothing) and its name as modelName.
// Labels are "dbt/{tag}" with an empty value per tag. Where the manifest leaves an order open
// (tests of one Asset, models of one name, sources of one Asset name), nodes and sources are taken
// in byte order of their unique ids, so the same manifest always expands the same way. Never
// fails: references it makes are checked by resolution.
std::vector<kind::VeskKind> manifest_to_resources(const DbtManifest& manifest,
                                                  const kind::origin::OriginSpec& spec,
                                                  std::string_view origin_name,
                                                  const DbtProfileArgs& profile);

}  // namespace vesk::runtime::dbt::manifest
