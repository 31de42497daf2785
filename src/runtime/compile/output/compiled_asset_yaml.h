#pragma once

#include <expected>
#include <string>

#include "platform/yaml/error.h"
#include "platform/yaml/writer.h"
#include "runtime/compile/resolved_asset.h"

// The writer of compiled asset files: two views of one ResolvedAsset that fix the key order and
// what is left out. They only refer to the asset and are never read back as such; the file is
// read with parse_compiled_asset (compiled_asset.h).
namespace vesk::runtime::compile::output {

// "spec": "upstreams" (when not empty), "onDrift" (when not empty), "autoSync" (always),
// "dbtCloudJobIds" (when set, ascending), "evaluateCacheTtl" (when set, as its text), "modelName"
// (always: the asset's model name).
struct CompiledAssetSpecYaml {
  const ResolvedAsset& asset;
  void serialize(platform::yaml::Writer& writer) const;
};

// One mapping: "apiVersion" (the resource documents' API version), "kind" ("Asset"),
// "metadata", "spec", then "connection" when the asset has one (never its identity environment).
struct CompiledAssetYaml {
  const ResolvedAsset& asset;
  void serialize(platform::yaml::Writer& writer) const;
};

// The text of the asset's compiled file: one YAML document. Fails only with the YAML writer's
// error (text that is not UTF-8).
std::expected<std::string, platform::yaml::Error> compiled_asset_text(const ResolvedAsset& asset);

}  // namespace vesk::runtime::compile::output
