#include "interface/ls/ls.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/compile/compiled_asset.h"
#include "runtime/compile/load_compiled.h"

namespace vesk::interface::ls {
namespace {

using runtime::compile::CompiledAsset;
using runtime::compile::CompileError;

struct KindFilter {
  bool assets = false;
  bool connections = false;
  bool conditions = false;
  bool syncs = false;
};

// Lower-cases ASCII letters only. For these four words that decides the same as full Unicode
// lower-casing: the only other characters that lower-case into ASCII are the Kelvin sign (to
// "k", in none of the words) and the dotted capital I (to "i" plus a combining dot, which never
// matches).
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::expected<KindFilter, LsError> parse_kinds(std::span<const std::string> kinds) {
  if (kinds.empty()) return KindFilter{true, true, true, true};
  KindFilter filter;
  for (const std::string& kind : kinds) {
    const std::string lower = ascii_lower(kind);
    if (lower == "asset") {
      filter.assets = true;
    } else if (lower == "connection") {
      filter.connections = true;
    } else if (lower == "conditions") {
      filter.conditions = true;
    } else if (lower == "sync") {
      filter.syncs = true;
    } else {
      return std::unexpected(LsError{LsError::InvalidKindFilter{kind}});
    }
  }
  return filter;
}

LsAsset asset_row(std::string name, const CompiledAsset& asset) {
  LsAsset row;
  row.name = std::move(name);
  row.labels = asset.metadata.labels;
  row.upstreams = asset.spec.upstreams;
  row.auto_sync = asset.spec.auto_sync;
  for (const auto& entry : asset.spec.on_drift) {
    row.on_drift.push_back(LsOnDriftEntry{entry.conditions_ref, entry.sync_ref_name});
  }
  return row;
}

}  // namespace

std::expected<LsOutput, LsError> ls(const std::filesystem::path& target_dir,
                                    std::span<const std::string> kinds) {
  auto filter = parse_kinds(kinds);
  if (!filter) return std::unexpected(std::move(filter.error()));

  auto files = runtime::compile::load_compiled_assets(target_dir, {}, {});
  if (!files) return std::unexpected(LsError{LsError::Compile{std::move(files.error())}});
  std::vector<CompiledAsset> assets;
  assets.reserve(files->size());
  for (const auto& file : *files) {
    auto asset = runtime::compile::parse_compiled_asset(file.text);
    if (!asset) return std::unexpected(LsError{LsError::Parse{asset.error().to_string()}});
    assets.push_back(std::move(*asset));
  }

  LsOutput output;
  std::set<std::string> connections;
  std::map<std::string, std::vector<std::string>> conditions;  // the last entry's names win
  std::set<std::string> syncs;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const CompiledAsset& asset = assets[i];
    if (filter->assets) output.assets.push_back(asset_row(std::move((*files)[i].name), asset));
    if (filter->connections && asset.connection) connections.insert(asset.connection->name());
    for (const auto& entry : asset.spec.on_drift) {
      if (filter->conditions) {
        std::vector<std::string> names;
        for (const auto& condition : entry.conditions) names.push_back(condition.name());
        conditions.insert_or_assign(entry.conditions_ref, std::move(names));
      }
      if (filter->syncs) syncs.insert(entry.sync_ref_name);
    }
  }
  for (const std::string& name : connections) output.connections.push_back(LsConnection{name});
  for (auto& [name, names] : conditions) {
    output.conditions.push_back(LsConditions{name, std::move(names)});
  }
  for (const std::string& name : syncs) output.syncs.push_back(LsSync{name});
  return output;
}

}  // namespace vesk::interface::ls
