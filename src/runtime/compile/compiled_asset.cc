/*
 * Reads a compiled asset's YAML text back into its structs. The text goes through up to two
 * parsers, and both hand their document to the same record readers, so the accepted keys and
 * defaults do not depend on which parser ran. Each reader fills a local struct through a list of
 * field descriptions and returns it only when the whole record was read, so callers never see a
 * half-filled asset.
 */
#include "runtime/compile/compiled_asset.h"

#include <utility>

#include "platform/yaml/block_reader.h"
#include "platform/yaml/parser.h"
#include "runtime/duration/duration_yaml.h"

namespace vesk::runtime::compile {
namespace {

namespace yaml = platform::yaml;
using runtime::dbt::cloud::JobIdSet;

// Building the set from the list drops repeats: 7, 7, 9 gives two ids. One item that is not an
// integer fails the whole list.
yaml::Read<JobIdSet> read_job_ids(const yaml::Value& value) {
  auto ids = yaml::read_list(value, yaml::read_i64);
  if (!ids) return std::unexpected(std::move(ids.error()));
  return JobIdSet(ids->begin(), ids->end());
}

// Switches the value from the lenient mode of the enclosing record to strict, so the connection is
// checked by its own reader's rules.
yaml::Read<warehouse::ResolvedConnection> read_connection(const yaml::Value& value) {
  return warehouse::read_resolved_connection(value.with_mode(yaml::Mode::strict));
}

}  // namespace

yaml::Read<CompiledAssetSpec> read_compiled_asset_spec(const yaml::Value& value) {
  CompiledAssetSpec spec;
  // The descriptions refer to the members of `spec`, so a key the file leaves out keeps the
  // member's initial value, such as true for autoSync.
  auto status = yaml::read_record(
      value, "struct CompiledAssetSpec",
      {
          yaml::defaulted("upstreams", spec.upstreams, yaml::read_string_list),
          yaml::defaulted("onDrift", spec.on_drift,
                          [](const yaml::Value& items) {
                            return yaml::read_list(items, read_resolved_on_drift_entry);
                          }),
          yaml::defaulted("autoSync", spec.auto_sync, yaml::read_bool),
          yaml::optional("dbtCloudJobIds", spec.dbt_cloud_job_ids, read_job_ids),
          yaml::optional("evaluateCacheTtl", spec.evaluate_cache_ttl, duration::read_duration),
          yaml::optional("modelName", spec.model_name, yaml::read_string),
      });
  if (!status) return std::unexpected(std::move(status.error()));
  return spec;
}

yaml::Read<CompiledAsset> read_compiled_asset(const yaml::Value& value) {
  CompiledAsset asset;
  // Sets lenient mode here as well, so a caller that passes an already parsed value gets the same
  // reading whatever mode the value carried.
  auto status =
      yaml::read_record(value.with_mode(yaml::Mode::lenient), "struct CompiledAsset",
                        {
                            yaml::required("apiVersion", asset.api_version, yaml::read_string),
                            yaml::required("metadata", asset.metadata, kind::Metadata::deserialize),
                            yaml::required("spec", asset.spec, read_compiled_asset_spec),
                            yaml::optional("connection", asset.connection, read_connection),
                        });
  if (!status) return std::unexpected(std::move(status.error()));
  return asset;
}

std::expected<CompiledAsset, yaml::Error> parse_compiled_asset(std::string_view text) {
  // A file as compilation writes it reads without libyaml; any other, and any that does not read
  // as a compiled asset, is read again through libyaml, which positions the message.
  if (auto document = yaml::read_block_document(text)) {
    // The error of this attempt is dropped; the one the caller sees comes from the second reading
    // below.
    auto asset = read_compiled_asset(yaml::Value::root(*document, yaml::Mode::lenient));
    if (asset) return asset;
  }
  auto document = yaml::parse_single(text);
  if (!document) return std::unexpected(std::move(document.error()));
  return read_compiled_asset(yaml::Value::root(*document, yaml::Mode::lenient));
}

}  // namespace vesk::runtime::compile
