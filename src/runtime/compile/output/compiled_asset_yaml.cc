/*
 * Turns one resolved asset into the YAML text of its compiled file. compiled_asset_text opens a
 * document on a fresh writer, CompiledAssetYaml writes the outer mapping and lends the same writer
 * to CompiledAssetSpecYaml for the nested one, and finish hands back the text or the error. The
 * writer's position is the shared state, so each key must be followed by one value and each begin
 * by its matching end.
 */
#include "runtime/compile/output/compiled_asset_yaml.h"

#include "runtime/duration/duration_yaml.h"
#include "runtime/kind/api_version.h"

namespace vesk::runtime::compile::output {

namespace yaml = platform::yaml;

void CompiledAssetSpecYaml::serialize(yaml::Writer& writer) const {
  const kind::AssetSpec& spec = asset.spec;
  writer.begin_mapping();
  if (!spec.upstreams.empty()) {
    writer.key("upstreams");
    writer.string_list(spec.upstreams);
  }
  if (!asset.on_drift.empty()) {
    writer.key("onDrift");
    writer.begin_sequence();
    for (const ResolvedOnDriftEntry& entry : asset.on_drift) entry.serialize(writer);
    writer.end_sequence();
  }
  writer.key("autoSync");
  writer.boolean(spec.auto_sync);
  // The test is for a set value, not for a filled one: a set but empty list still writes the key
  // with an empty sequence, unlike "upstreams" and "onDrift".
  if (asset.dbt_cloud_job_ids) {
    writer.key("dbtCloudJobIds");
    writer.begin_sequence();
    for (const std::int64_t id : *asset.dbt_cloud_job_ids) writer.integer(id);
    writer.end_sequence();
  }
  if (spec.evaluate_cache_ttl) {
    writer.key("evaluateCacheTtl");
    duration::write_duration(writer, *spec.evaluate_cache_ttl);
  }
  writer.key("modelName");
  writer.string(asset.model_name);
  writer.end_mapping();
}

void CompiledAssetYaml::serialize(yaml::Writer& writer) const {
  writer.begin_mapping();
  writer.key("apiVersion");
  writer.string(kind::resource_api_version);
  writer.key("kind");
  writer.string("Asset");
  writer.key("metadata");
  asset.metadata.serialize(writer);
  writer.key("spec");
  CompiledAssetSpecYaml{asset}.serialize(writer);
  if (asset.connection) {
    writer.key("connection");
    asset.connection->serialize(writer);
  }
  writer.end_mapping();
}

std::expected<std::string, yaml::Error> compiled_asset_text(const ResolvedAsset& asset) {
  yaml::Writer writer;
  writer.begin_document();
  CompiledAssetYaml{asset}.serialize(writer);
  writer.end_document();
  return writer.finish();
}

}  // namespace vesk::runtime::compile::output
