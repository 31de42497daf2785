#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/compile/compile_error.h"
#include "runtime/kind/desired_condition.h"
#include "runtime/kind/sync_spec.h"

// Placeholders that one Sync or Conditions resource carries so that it can serve many assets,
// filled per asset and per onDrift entry when the resource is copied into a resolved asset:
//   "{{ asset.name }}"       the asset's name
//   "{{ asset.modelName }}"  its model name (the spec's modelName, else its name)
//   "{{ sync.KEY }}"         the value of KEY in the onDrift entry's `with` map
// Exactly so spelled: one space inside each pair of braces, case-sensitive, no escapes, filters
// or defaults. Anything else, including a placeholder of a key the map lacks, stays as written,
// so expansion never fails. Expansion happens once, at compile time.
namespace vesk::runtime::compile::templates {

// The `with` map of an onDrift entry.
using WithMap = std::map<std::string, std::string>;

// The asset and entry values that fill one resource's placeholders.
struct TemplateValues {
  std::string_view asset_name;
  std::string_view model_name;
  const WithMap& with;
};

// Replaces, in this order, every "{{ asset.name }}", then every "{{ asset.modelName }}", then
// for each `with` entry in key order every "{{ sync.KEY }}". Each pass scans the current text
// once from left to right; what a pass inserts is not scanned again by that pass, but later
// passes see it (a `with` value holding "{{ asset.name }}" stays as it is; an asset name holding
// "{{ asset.modelName }}" has it replaced).
std::string expand_template_string(std::string_view text, const TemplateValues& values);

// A copy of the step with each of its `args` expanded; `env` (names and values), `identity` and
// `timeout` are copied unchanged.
kind::SyncStep expand_step(const kind::SyncStep& step, const TemplateValues& values);

// A copy of the spec with its `pre`, `run` and `post` steps expanded (absent ones stay absent);
// `identity` and `timeout` are copied unchanged.
kind::SyncSpec expand_sync_templates(const kind::SyncSpec& spec, const TemplateValues& values);

// A copy of the condition; a Command condition has each item of `run` expanded, every other
// field and every SQL or Freshness condition (its query included) is copied unchanged.
kind::DesiredCondition expand_condition_templates(const kind::DesiredCondition& condition,
                                                  const TemplateValues& values);

// The Sync resources of a project by name.
using SyncMap = std::unordered_map<std::string, kind::SyncSpec>;

// Nothing when `name` is a Sync of `syncs`, else Unresolved with kind "Sync" and the name:
// "unresolved reference: Sync '{}' not found".
std::expected<void, CompileError> require_sync_ref(const SyncMap& syncs, const std::string& name);

}  // namespace vesk::runtime::compile::templates
