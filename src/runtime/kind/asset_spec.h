#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/yaml/reader.h"
#include "runtime/duration/duration.h"
#include "runtime/kind/desired_condition.h"
#include "runtime/kind/kind_error.h"

namespace vesk::runtime::kind {

// Where an Asset's own onDrift entry goes when its list is merged with the list of a generated
// Asset of the same name.
enum class MergePosition : std::uint8_t {
  before_origin,  // "beforeOrigin", the default
  after_origin,   // "afterOrigin"
};

// One condition and sync pair of an Asset, both named by their resource names.
struct OnDriftEntry {
  std::string conditions;                   // name of a Conditions resource
  std::string sync;                         // name of a Sync resource
  std::map<std::string, std::string> with;  // values for the "{{ sync.KEY }}" templates
  MergePosition merge_position = MergePosition::before_origin;

  friend bool operator==(const OnDriftEntry&, const OnDriftEntry&) = default;
};

// The spec of an Asset: one warehouse table or model. Every key is optional; an empty mapping is
// a valid spec.
struct AssetSpec {
  std::optional<std::string> connection;  // name of a Connection resource
  std::vector<std::string> upstreams;     // names of the Assets this one depends on
  std::vector<OnDriftEntry> on_drift;
  bool auto_sync = true;  // whether serve may run the asset's syncs on its own
  std::optional<duration::Duration> evaluate_cache_ttl;
  std::optional<std::string> model_name;  // the dbt model name used by the templates

  // The parse-time check: for each onDrift entry in order, an empty `conditions` fails with
  // "on_drift conditions ref must not be empty", else an empty `sync` with "on_drift sync ref must
  // not be empty" (both `KindError::InvalidSpec` of kind "Asset"). Nothing else is tested.
  std::expected<void, KindError> validate() const;

  friend bool operator==(const AssetSpec&, const AssetSpec&) = default;
};

// Reads the `spec` of an Asset document (strict): `connection` and `modelName` are strings, null
// meaning absent; `upstreams` and `onDrift` are sequences and `autoSync` a boolean, defaulted only
// when the key is missing (null is a type error); `evaluateCacheTtl` a duration text. Entries need
// `conditions` and `sync` (strings), `with` is a string map, `mergePosition` "beforeOrigin" or
// "afterOrigin". The first error ends the reading.
platform::yaml::Read<AssetSpec> read_asset_spec(const platform::yaml::Value& value);

// Joins the onDrift lists of two Assets of the same name, `first` met before `second`: the
// entries of `first` placed "beforeOrigin", then all of `second` in its order, then the entries of
// `first` placed "afterOrigin". The mergePosition of `second`'s entries plays no part. Every entry
// given is kept, unchanged.
std::vector<OnDriftEntry> merge_on_drift_entries(std::vector<OnDriftEntry> first,
                                                 std::vector<OnDriftEntry> second);

// Refuses two conditions of one Asset with the same name, whatever their variants: the first
// name, in list order, whose second occurrence is met is reported as `KindError::InvalidSpec` of
// kind "Asset", "on_drift contains duplicate condition name '{}'". Names compare byte for byte.
std::expected<void, KindError> validate_no_duplicate_condition_names(
    std::span<const DesiredCondition> conditions);

}  // namespace vesk::runtime::kind
