/*
 * Reads an asset's spec from a parsed document, checks it, and combines drift entries from two
 * lists. Reading settles structure and types, while the rules on content sit in separate functions
 * that read_asset_spec does not call, so a caller that needs them must run them after reading.
 * Both checks report through invalid_asset and stop at the first problem. The merge does no
 * checking of its own.
 */
#include "runtime/kind/asset_spec.h"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "runtime/duration/duration_yaml.h"

namespace vesk::runtime::kind {
namespace {

namespace yaml = platform::yaml;

// read_merge_position turns the index in this array into the enum value, so the order matters:
// swapping the two names would swap their meaning without any error.
constexpr std::array<std::string_view, 2> merge_positions = {"beforeOrigin", "afterOrigin"};

yaml::Read<MergePosition> read_merge_position(const yaml::Value& value) {
  auto index = yaml::read_unit_variant(value, merge_positions);
  if (!index) return std::unexpected(std::move(index.error()));
  return *index == 0 ? MergePosition::before_origin : MergePosition::after_origin;
}

yaml::Read<OnDriftEntry> read_on_drift_entry(const yaml::Value& value) {
  OnDriftEntry entry;
  // "conditions" and "sync" must be present, but whether they are empty is left to
  // AssetSpec::validate. A missing "with" or "mergePosition" is accepted.
  auto status = yaml::read_record(
      value, "struct OnDriftEntry",
      {
          yaml::required("conditions", entry.conditions, yaml::read_string),
          yaml::required("sync", entry.sync, yaml::read_string),
          yaml::defaulted("with", entry.with,
                          yaml::read_string_map<std::map<std::string, std::string>>),
          yaml::defaulted("mergePosition", entry.merge_position, read_merge_position),
      });
  if (!status) return std::unexpected(std::move(status.error()));
  return entry;
}

yaml::Read<std::vector<OnDriftEntry>> read_on_drift(const yaml::Value& value) {
  return yaml::read_list(value, read_on_drift_entry);
}

KindError invalid_asset(std::string message) {
  return KindError{KindError::InvalidSpec{"Asset", std::move(message)}};
}

}  // namespace

std::expected<void, KindError> AssetSpec::validate() const {
  // An asset without drift entries passes. In an entry where both references are empty, the one
  // for conditions is reported.
  for (const OnDriftEntry& entry : on_drift) {
    if (entry.conditions.empty()) {
      return std::unexpected(invalid_asset("on_drift conditions ref must not be empty"));
    }
    if (entry.sync.empty()) {
      return std::unexpected(invalid_asset("on_drift sync ref must not be empty"));
    }
  }
  return {};
}

yaml::Read<AssetSpec> read_asset_spec(const yaml::Value& value) {
  AssetSpec spec;
  auto status = yaml::read_record(
      value, "struct AssetSpec",
      {
          yaml::optional("connection", spec.connection, yaml::read_string),
          yaml::defaulted("upstreams", spec.upstreams, yaml::read_string_list),
          yaml::defaulted("onDrift", spec.on_drift, read_on_drift),
          yaml::defaulted("autoSync", spec.auto_sync, yaml::read_bool),
          yaml::optional("evaluateCacheTtl", spec.evaluate_cache_ttl, duration::read_duration),
          yaml::optional("modelName", spec.model_name, yaml::read_string),
      });
  if (!status) return std::unexpected(std::move(status.error()));
  return spec;
}

// Places `second` between the two halves of `first`, keeping the relative order within each group.
// With first = [A before, B after, C before] and second = [D], the result is A, C, D, B. The merge
// positions of the entries in `second` are ignored, and duplicates are kept.
std::vector<OnDriftEntry> merge_on_drift_entries(std::vector<OnDriftEntry> first,
                                                 std::vector<OnDriftEntry> second) {
  std::vector<OnDriftEntry> merged;
  merged.reserve(first.size() + second.size());
  for (OnDriftEntry& entry : first) {
    if (entry.merge_position == MergePosition::before_origin) merged.push_back(std::move(entry));
  }
  for (OnDriftEntry& entry : second) merged.push_back(std::move(entry));
  // This pass visits all of `first` again, including entries already moved from, so it relies on
  // merge_position keeping its value after a move; otherwise an emptied entry could be added a
  // second time.
  for (OnDriftEntry& entry : first) {
    if (entry.merge_position == MergePosition::after_origin) merged.push_back(std::move(entry));
  }
  return merged;
}

std::expected<void, KindError> validate_no_duplicate_condition_names(
    std::span<const DesiredCondition> conditions) {
  // The set holds views, not copies, so the text behind condition.name() must outlive the loop.
  // Inserting a name already present reports false: for names a, b, a the third condition fails.
  // Names are compared exactly, so case matters.
  std::unordered_set<std::string_view> seen;
  for (const DesiredCondition& condition : conditions) {
    if (!seen.insert(condition.name()).second) {
      return std::unexpected(invalid_asset(
          fmt::format("on_drift contains duplicate condition name '{}'", condition.name())));
    }
  }
  return {};
}

}  // namespace vesk::runtime::kind
