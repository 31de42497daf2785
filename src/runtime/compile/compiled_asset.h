#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/yaml/error.h"
#include "platform/yaml/reader.h"
#include "runtime/compile/resolved_on_drift_entry.h"
#include "runtime/dbt/cloud/job_ids.h"
#include "runtime/duration/duration.h"
#include "runtime/kind/metadata.h"
#include "runtime/warehouse/resolved_connection.h"

// One compiled asset file read back: the contract between compilation and every later stage
// (evaluation, syncs, serve, listing, inspection). The file is written from a ResolvedAsset by
// output::compiled_asset_text; a file so written reads back to the values written, every key the
// writer leaves out reading as the empty list or absent option it stood for.
namespace vesk::runtime::compile {

struct CompiledAssetSpec {
  std::vector<std::string> upstreams;  // names of the upstream assets
  std::vector<ResolvedOnDriftEntry> on_drift;
  bool auto_sync = true;
  // The dbt Cloud jobs that build the asset; absent when none were mapped.
  std::optional<runtime::dbt::cloud::JobIdSet> dbt_cloud_job_ids;
  std::optional<duration::Duration> evaluate_cache_ttl;
  // Always written by compilation; absent only in a file written otherwise.
  std::optional<std::string> model_name;

  bool operator==(const CompiledAssetSpec&) const = default;
};

struct CompiledAsset {
  std::string api_version;  // read as text, compared with nothing
  kind::Metadata metadata;
  CompiledAssetSpec spec;
  // Never carries an identity environment: that lives in memory only.
  std::optional<warehouse::ResolvedConnection> connection;

  const std::string& name() const { return metadata.name; }

  bool operator==(const CompiledAsset&) const = default;
};

// Reads the text of one compiled asset file: one YAML document holding the mapping of a
// CompiledAsset. The records of the file itself are read leniently (any scalar as text, an empty
// value where a record is expected as a mapping without keys); the conditions and the connection
// inside it strictly, as their own readers do.
// - CompiledAsset: "apiVersion", "metadata" and "spec" are required (the first missing in that
//   order is named); "connection" absent or null is none; "kind" and other keys are skipped.
// - CompiledAssetSpec: every key optional, with the defaults above; null for "dbtCloudJobIds",
//   "evaluateCacheTtl" and "modelName" is absent; job ids must be integers in the signed 64-bit
//   range, repeats collapse; "autoSync" must be a boolean.
// - onDrift items: read_resolved_on_drift_entry.
// Record messages name "struct CompiledAsset", "struct CompiledAssetSpec", "struct
// ResolvedOnDriftEntry"; a known key given twice is "duplicate field `{}`". Callers wrap a
// failure in their own error.
std::expected<CompiledAsset, platform::yaml::Error> parse_compiled_asset(std::string_view text);

// The record readers behind parse_compiled_asset, for a document already parsed.
platform::yaml::Read<CompiledAsset> read_compiled_asset(const platform::yaml::Value& value);
platform::yaml::Read<CompiledAssetSpec> read_compiled_asset_spec(
    const platform::yaml::Value& value);

}  // namespace vesk::runtime::compile
